// The automatic daily backup: an hourly cycle that backs velmora.db up when the
// newest successful backup or restore not dated after now is a day old, run by
// a detached thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "backup/copies.hpp"
#include "common/result.hpp"
#include "database/database.hpp"

namespace velmora {

inline constexpr std::int64_t kAutoBackupFirstWait = 60;    // seconds after start
inline constexpr std::int64_t kAutoBackupInterval = 3600;   // seconds between cycles
inline constexpr std::int64_t kAutoBackupDueAfter = 86400;  // a backup this old calls for a new one

// The automatic backup as seen from outside: its clock, its Documents folder, and
// where its cycles run.
struct AutoBackupEnvironment {
    std::function<std::int64_t()> clock;
    DocumentsFolder documents;
    // Runs one cycle, giving it its write turn, and returns when it is done; none
    // runs it right on the thread. The program runs each cycle as a copy among its
    // commands: beside reads and writes, never beside a restore or the sample
    // shop's switches, with its history row or failure note in its write turn.
    std::function<void(const std::function<void(const WriteTurn& turn)>& cycle)> run_copy;
};

// One hourly cycle: none when no backup was due or the cycle stopped early,
// else the backup's result. A backup that was due and failed is remembered in
// velmora.db (see record_auto_backup_failure), so that the settings page can
// show it; nothing else is reported to the caller of the loop. What the cycle
// writes into velmora.db it writes in `turn` (right here when empty).
std::optional<Result<BackupOutcome>> run_auto_backup_cycle(const Database& database,
                                                           const AutoBackupEnvironment& environment,
                                                           const WriteTurn& turn = {});

// One cycle as the thread runs it: through the environment's `run_copy`.
std::optional<Result<BackupOutcome>> run_auto_backup_turn(const Database& database,
                                                          const AutoBackupEnvironment& environment);

// The settings key that holds the newest failed automatic backup as a JSON
// object {"destination", "createdAt", "message"}. One key, overwritten by each
// failed attempt, so a folder that stays unreachable for weeks adds one entry,
// not one an hour. `backup_history` keeps successful rows only: the daily
// cycle's "is a backup due" query reads it unchanged, and a failed attempt is
// tried again an hour later.
inline constexpr std::string_view kAutoBackupFailureKey = "auto_backup_failure";
// The history id of that entry in `list_backup_history`; no table row has it.
inline constexpr std::int64_t kAutoBackupFailureId = 0;

// Remembers a failed automatic backup into `folder` at `created_at`.
Status record_auto_backup_failure(const Database& database, std::string_view folder, std::int64_t created_at,
                                  std::string_view cause);

// Starts the automatic backup as a detached thread: waits a minute, then runs a
// cycle every hour for the life of the process. Throws std::system_error when
// the thread cannot be started.
void start_auto_backup_thread(Database database, AutoBackupEnvironment environment);

}  // namespace velmora

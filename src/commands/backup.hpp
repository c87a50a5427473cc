// Backups of the main database: copies with a history and a retention of seven
// files per folder, the automatic daily backup, and restore from a copy.
//
// Everything here works on velmora.db, whatever shop is active.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "common/result.hpp"
#include "database/database.hpp"
#include "database/sqlite.hpp"

namespace velmora {

inline constexpr std::string_view kDefaultBackupFolderName = "Velmora Backups";
inline constexpr std::size_t kBackupsKept = 7;

inline constexpr std::int64_t kAutoBackupFirstWait = 60;     // seconds after start
inline constexpr std::int64_t kAutoBackupInterval = 3600;    // seconds between cycles
inline constexpr std::int64_t kAutoBackupDueAfter = 86400;   // a backup this old calls for a new one

struct BackupOutcome {
    bool success = true;
    std::string message;
    std::string destination;
    Json to_json() const;
};

// The user's Documents folder, or none. Injected so that tests can name one.
using DocumentsFolder = std::function<std::optional<std::filesystem::path>()>;

// UTC "YYYY-MM-DD_HH-MM-SS" of any Unix time (floor division before 1970).
std::string format_backup_timestamp(std::int64_t unix_seconds);
// "velmora-" + 4 digits "-" 2 "-" 2 "_" 2 "-" 2 "-" 2 + ".db", exactly.
bool is_backup_file_name(std::string_view name);
// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The stored folder when it is not blank, else Documents joined with
// "Velmora Backups", else the empty text.
Result<std::string> resolve_backup_destination(const Database& database, const DocumentsFolder& documents);

// One backup of velmora.db into `folder`, or into the data folder's `backups`.
// The copy is written under a temporary name and only renamed to its final name
// when complete; then the folder is pruned to its seven newest backups (never
// the one just written) and a history row is added.
Result<BackupOutcome> run_backup(const Database& database, const std::optional<std::filesystem::path>& folder,
                                 bool automatic, std::int64_t now);

// Appends one history row with success 1 to velmora.db.
Status record_backup_history(const Database& database, std::string_view destination, std::int64_t created_at,
                             std::string_view message);

// Keeps the `keep` newest backup files of the folder besides `written`, which is
// never removed. Failures are ignored.
void prune_backups(const std::filesystem::path& folder, std::string_view written, std::size_t keep);

// The automatic backup as seen from outside: its clock and Documents folder.
struct AutoBackupEnvironment {
    std::function<std::int64_t()> clock;
    DocumentsFolder documents;
};

// One hourly cycle: none when no backup was due or the cycle stopped early,
// else the backup's result. A backup that was due and failed is remembered in
// velmora.db (see record_auto_backup_failure), so that the settings page can
// show it; nothing else is reported to the caller of the loop.
std::optional<Result<BackupOutcome>> run_auto_backup_cycle(const Database& database,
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

// The checks, safety copy and copy of a restore; `now` stamps the safety copy
// and the history row.
Result<BackupOutcome> restore_worker(const Database& database, const std::filesystem::path& source,
                                     std::int64_t now);

// Writes a compacted copy of the connection's database as `target` under a
// temporary name, flushed and then renamed, so the final name only ever holds a
// whole copy; an existing `target` is never replaced. Error: the cause text.
Status vacuum_into_new_file(db::Connection& connection, const std::filesystem::path& target);

// Copies the whole `from` database over `into` with SQLite's online backup, 64
// pages a step and a short pause between steps. Other connections to `into`
// keep reading its last committed state until the copy commits at once; a copy
// that fails or is cut short leaves `into` as it was. A copy that finds the
// files busy for longer than `busy_limit` without progress gives up.
struct OnlineCopyError {
    bool started = false;  // false: the copy could not be set up
    std::string cause;
};
std::expected<void, OnlineCopyError> online_copy(db::Connection& from, db::Connection& into,
                                                 std::chrono::milliseconds busy_limit = std::chrono::seconds(60));

// run_backup_now, get_backup_setting, list_backup_history, restore_backup
// (set_backup_destination is held with the dispatcher)
std::vector<CommandSpec> backup_commands();

}  // namespace velmora

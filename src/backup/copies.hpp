// Backup copies of the main database and their history: where backups go, one
// copy with its retention pass and history row, and the history row itself.
//
// Everything here works on velmora.db, whatever shop is active.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "backup/names.hpp"
#include "backup/retention.hpp"
#include "common/result.hpp"
#include "common/scheduler.hpp"
#include "database/database.hpp"

namespace velmora {

inline constexpr std::string_view kDefaultBackupFolderName = "Velmora Backups";

// The result of a backup or a restore.
struct BackupOutcome {
    bool success = true;
    std::string message;
    std::string destination;  // the file written, or for a restore the file restored from
};

// The user's Documents folder, or none. Injected so that tests can name one.
using DocumentsFolder = std::function<std::optional<std::filesystem::path>()>;

// The stored folder when it is not blank, else Documents joined with
// "Velmora Backups", else the empty text.
Result<std::string> resolve_backup_destination(const Database& database, const DocumentsFolder& documents);

// Creates a folder for backups with its missing parents. Each folder made here
// is private to the user (0700), whatever the umask; folders already there keep
// their modes. Anything but a folder under the name is an error.
std::error_code make_backup_folder(const std::filesystem::path& folder);

// One backup of velmora.db into `folder`, or into the data folder's `backups`.
// The copy (private to the user) is written under a temporary name and only
// renamed to its final name when complete; it reads one moment of the file and
// lets others write meanwhile. Then, in `turn` (the backup's own write among the
// commands; right here when empty), the folder is pruned to its seven newest
// backups (never the one just written) and a history row is added.
Result<BackupOutcome> run_backup(const Database& database, const std::optional<std::filesystem::path>& folder,
                                 bool automatic, std::int64_t now, const WriteTurn& turn = {});

// Appends one history row with success 1 to velmora.db.
Status record_backup_history(const Database& database, std::string_view destination, std::int64_t created_at,
                             std::string_view message);
// The same row, on a connection the caller holds.
Status record_backup_history(db::Connection& connection, std::string_view destination, std::int64_t created_at,
                             std::string_view message);

}  // namespace velmora

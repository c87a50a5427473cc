// Backup copies: the destination folder, the copy of velmora.db with its
// retention pass, and the history row that records it.
#include "backup/copies.hpp"

#include <cerrno>

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "database/copy.hpp"
#include "ledger/ledger.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAutomaticMessage = "پشتیبانگیری خودکار روزانه با موفقیت انجام شد";
constexpr std::string_view kManualMessage = "نسخه پشتیبان با موفقیت ساخته شد";

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A folder, something else, or nothing under the name.
enum class Found { Folder, Other, Nothing };
std::error_code look(const fs::path& path, Found& found) {
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) {
        found = S_ISDIR(info.st_mode) ? Found::Folder : Found::Other;
        return {};
    }
    if (errno != ENOENT) return last_error();
    found = Found::Nothing;
    return {};
}

}  // namespace

std::error_code make_backup_folder(const fs::path& folder) {
    // Each missing part from the top down, so that every folder made here gets
    // the private mode and a file in the way reports what the system says of it.
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (part.empty()) continue;  // the end of a path given with a trailing slash
        Found found = Found::Nothing;
        if (auto error = look(made, found)) return error;
        if (found == Found::Folder) continue;
        if (found == Found::Other) return std::make_error_code(std::errc::not_a_directory);
        if (::mkdir(made.c_str(), S_IRWXU) != 0) {
            if (errno != EEXIST) return last_error();
            // Made by someone else meanwhile.
            if (auto error = look(made, found)) return error;
            if (found != Found::Folder) return std::make_error_code(std::errc::not_a_directory);
            continue;
        }
        // The umask may have taken bits away from the mode asked for.
        if (::chmod(made.c_str(), S_IRWXU) != 0) return last_error();
    }
    return {};
}

Result<std::string> resolve_backup_destination(const Database& database, const DocumentsFolder& documents) {
    VTRY(db::Connection connection, open_connection(database.main_path()));
    auto stored = [&]() -> Result<std::string> {
        VTRY(db::Statement stmt,
             connection.prepare("SELECT value FROM quorva_settings WHERE key='backup_destination'"));
        VTRY(bool row, stmt.step());
        if (!row) return std::string();
        return stmt.get_text(0);
    }();
    if (!stored) return fail(stored.error());
    if (!trim(*stored).empty()) return *stored;
    std::optional<fs::path> folder = documents ? documents() : std::nullopt;
    if (!folder || folder->empty()) return std::string();
    return path_text(*folder / kDefaultBackupFolderName);
}

Status record_backup_history(const Database& database, std::string_view destination, std::int64_t created_at,
                             std::string_view message) {
    VTRY(db::Connection connection, open_connection(database.main_path()));
    return record_backup_history(connection, destination, created_at, message);
}

Status record_backup_history(db::Connection& connection, std::string_view destination, std::int64_t created_at,
                             std::string_view message) {
    VCHECK(ledger::ensure_id_room(connection, ledger::IdTable::BackupHistory));
    auto written = db::execute(connection,
                               "INSERT INTO backup_history(destination,created_at,success,message) VALUES (?1,?2,1,?3)",
                               {destination, created_at, message});
    if (!written) return fail(format_error_text("ثبت سابقه پشتیبان ناموفق بود", written.error()));
    return {};
}

Result<BackupOutcome> run_backup(const Database& database, const std::optional<fs::path>& folder, bool automatic,
                                 std::int64_t now, const WriteTurn& turn) {
    const fs::path target_folder = folder ? *folder : database.data_dir / kBackupsFolderName;
    // A name with a zero byte would reach the system cut short, naming another folder.
    const std::error_code error = target_folder.native().find('\0') != std::string::npos
                                      ? std::make_error_code(std::errc::invalid_argument)
                                      : make_backup_folder(target_folder);
    if (error)
        return fail(
            fmt::format("ساخت پوشه مقصد پشتیبان ناموفق بود: {} ({})", path_text(target_folder), error.message()));

    const std::string name = backup_file_name(now);
    const fs::path target = target_folder / name;
    const std::string target_text = path_text(target);
    {
        VTRY(db::Connection connection, open_connection(database.main_path()));
        if (auto copied = vacuum_into_new_file(connection, target); !copied)
            return fail(format_error_text("ساخت نسخه پشتیبان ناموفق بود", copied.error()));
    }
    const std::string_view message = automatic ? kAutomaticMessage : kManualMessage;
    Status recorded;
    run_in_turn(turn, [&] {
        prune_backups(target_folder, name, kBackupsKept);
        recorded = record_backup_history(database, target_text, now, message);
    });
    VCHECK(std::move(recorded));
    return BackupOutcome{true, std::string(message), target_text};
}

}  // namespace velmora

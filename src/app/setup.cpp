// The data folder, the main database and the sample shop, made ready before any
// window asks for a command.
#include "app/setup.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/restore.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"

namespace velmora {

namespace {

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return std::filesystem::path(home);
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

// `mode`, when given, is set on the folder when it is made here, whatever the umask.
Status create_folder(const std::filesystem::path& path, std::string_view failed,
                     std::optional<std::filesystem::perms> mode = std::nullopt) {
    std::error_code error;
    // The parents first, then the folder itself with the system's own mkdir, so
    // that a file standing in its place reports what the system says of it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    bool made = false;
    if (!error) made = std::filesystem::create_directory(path, error);
    if (!error && made && mode)
        std::filesystem::permissions(path, *mode, std::filesystem::perm_options::replace, error);
    if (error) return fail(format_error_text(failed, error.message()));
    if (!std::filesystem::is_directory(path, error))
        return fail(format_error_text(failed, std::make_error_code(std::errc::not_a_directory).message()));
    return {};
}

// Takes away every right of the group and of others from a folder or file that
// is there (links are followed); nothing when there is nothing under the name.
Status close_to_others(const std::filesystem::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return fail(std::generic_category().message(errno));
    }
    if ((info.st_mode & 077) == 0) return {};
    if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return fail(std::generic_category().message(errno));
    return {};
}

}  // namespace

Result<std::filesystem::path> resolve_data_dir() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (auto home = home_folder()) {
        base = *home / ".local" / "share";
    } else {
        return fail(format_error_text("مسیر دادههای برنامه در دسترس نیست", "unknown path"));
    }
    return base / kAppIdentifier;
}

Result<Database> prepare_data(const std::filesystem::path& data_dir) {
    // The shop's books and backups are the user's alone: the data folder and
    // `backups` are made private, and a data folder that others could read or
    // enter (made by an older build) is closed to them, with the database
    // files in it.
    constexpr auto kPrivateFolder = std::filesystem::perms::owner_all;
    constexpr std::string_view kDataFolderFailed = "ساخت پوشه دادههای برنامه ناموفق بود";
    VCHECK(create_folder(data_dir, kDataFolderFailed, kPrivateFolder));
    if (auto closed = close_to_others(data_dir); !closed)
        return fail(format_error_text(kDataFolderFailed, closed.error()));
    VCHECK(create_folder(data_dir / kBackupsFolderName, "ساخت پوشه پشتیبان ناموفق بود", kPrivateFolder));

    Database database(data_dir, false);
    for (const std::filesystem::path& file : {database.main_path(), database.sample_path()})
        for (std::string_view suffix : {"", "-wal", "-shm"}) (void)close_to_others(file.string() + std::string(suffix));
    // Working copies of restores that were killed in their course.
    remove_abandoned_working_copies(data_dir);
    VCHECK(init_database(database.main_path()));

    std::error_code error;
    if (std::filesystem::is_regular_file(database.sample_path(), error)) {
        bool sample_open = false;
        {
            VTRY(db::Connection main, open_active(database.main_only()));
            VTRY(sample_open, read_sample_open(main));
        }
        // A sample shop that cannot be prepared (a damaged file, say) must not keep
        // the real shop from opening: the program starts on velmora.db instead, and
        // the sample shop can be rebuilt from the settings page.
        if (sample_open && init_database(database.sample_path())) database.set_sample_active(true);
    }
    return database;
}

}  // namespace velmora

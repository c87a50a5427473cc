// The shared state: which file is active (main or sample) and opening it with
// the connection settings every command uses.
#include "database/database.hpp"

#include <sqlite3.h>

#include "common/text.hpp"
#include "database/copy.hpp"
#include "database/migrations.hpp"

namespace velmora {

namespace {
constexpr std::string_view kOpenFailed = "باز کردن پایگاه داده ناموفق بود";
constexpr std::string_view kConfigureFailed = "پیکربندی پایگاه داده ناموفق بود";
constexpr std::string_view kConnectionSettings =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 60000;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA cache_size = -32000;"
    "PRAGMA temp_store = MEMORY;";
// A database file is made here, empty and private (0600), before SQLite opens
// it: SQLite would create it readable by everyone the umask allows, and gives
// its write-ahead log and shared-memory files the mode of the database file.
// Nothing is made for a name SQLite would read as a "file:" address; a file that
// is there already is left as it is, and any other failure (its folder is
// missing, say) is SQLite's to report.
void create_missing_private(const std::string& name) {
    if (!name.starts_with("file:")) (void)create_private_file(name);
}

}  // namespace

std::filesystem::path Database::active_path() const {
    return data_dir / (sample_active() ? kSampleFileName : kMainFileName);
}

Database Database::main_only() const {
    Database copy;
    copy.data_dir = data_dir;
    return copy;
}

Result<db::Connection> open_connection(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.find('\0') != std::string::npos)
        return fail(format_error_text(kOpenFailed, "path contains an interior nul byte"));
    if (!valid_utf8(name)) return fail(format_error_text(kOpenFailed, "path is not valid unicode"));

    create_missing_private(name);
    auto connection = db::open_raw(name);
    if (!connection) return fail(format_error_text(kOpenFailed, connection.error()));
    sqlite3_busy_timeout(connection->handle(), 5000);
    if (auto configured = connection->execute_batch(kConnectionSettings); !configured) {
        connection->close();
        return fail(format_error_text(kConfigureFailed, configured.error()));
    }
    return connection;
}

Result<db::Connection> open_active(const Database& database) { return open_connection(database.active_path()); }

Status migrate_active_database(const Database& database) {
    VTRY(db::Connection connection, open_active(database));
    return run_migrations(connection);
}

}  // namespace velmora

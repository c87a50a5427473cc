// Restore of a backup over velmora.db: the checks that the picked file is a
// whole backup of this program with nothing foreign in its schema, the safety
// copy, the online copy, and the migrations and history row after it.
#include "backup/restore.hpp"

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "database/migrations.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr std::string_view kReadFailed = "خواندن نسخه پشتیبان ناموفق بود";

// The first 16 bytes of the file, read whole; none when it cannot be.
std::optional<std::string> read_header(const fs::path& source) {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string header(16, '\0');
    std::size_t done = 0;
    while (done < header.size()) {
        ssize_t got = ::read(fd, header.data() + done, header.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done < header.size()) return std::nullopt;
    return header;
}

Result<std::int64_t> read_schema_version(db::Connection& connection) {
    return db::query_int64(connection, "SELECT MAX(version) FROM schema_migrations");
}

// The backup file opened for reading only, so that checking and copying it can
// never change it.
Result<db::Connection> open_source(const fs::path& source) {
    std::error_code error;
    const fs::path absolute = fs::absolute(source, error);
    if (error) return fail(error.message());
    const std::string& name = absolute.native();
    if (name.find('\0') != std::string::npos) return fail("path contains an interior nul byte");
    // Read-only, and without address names: the picked path is only ever a file name.
    return db::open_read_only(name, std::chrono::milliseconds(5000));
}

// "ok", or the first problem SQLite's integrity check finds.
Result<std::string> integrity_of(db::Connection& connection) {
    VTRY(db::Statement stmt, connection.prepare("PRAGMA integrity_check(1)"));
    VTRY(bool row, stmt.step());
    if (!row) return std::string("no result");
    return stmt.get_text(0);
}

// One schema object as the comparison sees it: its kind ("table", "virtual
// table", "index", "view" or "trigger"), name and table, and for views and
// triggers, whose text runs on later reads and writes, that text as well.
using SchemaObject = std::tuple<std::string, std::string, std::string, std::string>;

Result<std::set<SchemaObject>> schema_objects(db::Connection& connection) {
    VTRY(db::Statement stmt,
         connection.prepare("SELECT CASE WHEN type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%' THEN 'virtual table' "
                            "ELSE type END, name, tbl_name, CASE WHEN type IN ('view','trigger') THEN "
                            "COALESCE(sql, '') ELSE '' END FROM sqlite_master"));
    std::set<SchemaObject> objects;
    for (;;) {
        VTRY(bool row, stmt.step());
        if (!row) break;
        VTRY(std::string kind, stmt.get_text(0));
        VTRY(std::string name, stmt.get_text(1));
        VTRY(std::string table, stmt.get_text(2));
        VTRY(std::string sql, stmt.get_text(3));
        objects.emplace(std::move(kind), std::move(name), std::move(table), std::move(sql));
    }
    return objects;
}

// Every object that the program's migrations create, built afresh in memory,
// and the statistics tables SQLite itself adds when the file is analysed.
Result<std::set<SchemaObject>> own_schema_objects() {
    VTRY(db::Connection reference, db::open_raw(":memory:"));
    VCHECK(run_migrations(reference));
    VTRY(std::set<SchemaObject> objects, schema_objects(reference));
    for (const char* statistics : {"sqlite_stat1", "sqlite_stat4"})
        objects.emplace("table", statistics, statistics, "");
    return objects;
}

// True when every schema object of the backup is one the program makes.
// Older schemas hold fewer objects, never others: no migration drops one.
Result<bool> holds_only_own_objects(db::Connection& backup) {
    VTRY(std::set<SchemaObject> own, own_schema_objects());
    VTRY(std::set<SchemaObject> found, schema_objects(backup));
    for (const SchemaObject& object : found)
        if (!own.contains(object)) return false;
    return true;
}

}  // namespace

Result<BackupOutcome> restore_worker(const Database& database, const fs::path& source, std::int64_t now) {
    // Every step addresses velmora.db, whatever the sample flag does meanwhile.
    const Database main = database.main_only();

    auto header = read_header(source);
    if (!header) return fail("فایل انتخابی قابل خواندن نیست");
    if (*header != kSqliteHeader) return fail("فایل انتخابی یک پایگاه داده معتبر نیست");

    auto opened = open_source(source);
    if (!opened) return fail(format_error_text("باز کردن نسخه پشتیبان ناموفق بود", opened.error()));
    db::Connection backup = std::move(*opened);

    auto tables = db::query_int64(backup,
                                  "SELECT COUNT(*) FROM sqlite_master WHERE type='table'"
                                  "AND name IN ('quorva_settings','backup_history','schema_migrations')");
    if (!tables) return fail(format_error_text(kReadFailed, tables.error()));
    if (*tables < 3) return fail("این فایل نسخه پشتیبان این برنامه نیست");
    auto backup_version = read_schema_version(backup);
    if (!backup_version) return fail(format_error_text(kReadFailed, backup_version.error()));

    std::int64_t live_version = 0;
    {
        VTRY(db::Connection live, open_active(main));
        VTRY(live_version, read_schema_version(live));
    }
    if (*backup_version > live_version) return fail("نسخه پشتیبان از این نسخه برنامه جدیدتر است");

    // A damaged copy would replace good data with bad: it is refused whole.
    auto integrity = integrity_of(backup);
    if (!integrity) return fail(format_error_text(kReadFailed, integrity.error()));
    if (*integrity != "ok") return fail("نسخه پشتیبان آسیب دیده است و قابل بازیابی نیست");

    // A trigger or view would come along with the pages and run on every later
    // save; anything the migrations never make has no place in a backup.
    auto own_only = holds_only_own_objects(backup);
    if (!own_only) return fail(format_error_text(kReadFailed, own_only.error()));
    if (!*own_only) return fail("نسخه پشتیبان اجزای ناشناخته دارد و قابل بازیابی نیست");

    const fs::path backups = main.data_dir / kBackupsFolderName;
    if (const std::error_code error = make_backup_folder(backups))
        return fail(format_error_text("ساخت پوشه پشتیبان ایمنی ناموفق بود", error.message()));

    const fs::path safety = backups / ("before-restore-" + format_backup_timestamp(now) + ".db");
    const std::string safety_text = path_text(safety);
    {
        VTRY(db::Connection live, open_active(main));
        if (auto copied = vacuum_into_new_file(live, safety); !copied)
            return fail(format_error_text("ساخت نسخه پشتیبان ایمنی ناموفق بود", copied.error()));
    }
    {
        VTRY(db::Connection live, open_active(main));
        auto copied = online_copy(backup, live);
        if (!copied) {
            const std::string_view sentence =
                copied.error().started ? "بازیابی نسخه پشتیبان ناموفق بود" : "آمادهسازی بازیابی ناموفق بود";
            return fail(format_error_text(sentence, copied.error().cause));
        }
    }
    VCHECK(migrate_active_database(main));
    const std::string message = fmt::format("اطلاعات از نسخه پشتیبان بازیابی شد؛ نسخه ایمنی: {}", safety_text);
    const std::string source_text = path_text(source);
    VCHECK(record_backup_history(main, source_text, now, message));
    return BackupOutcome{true, message, source_text};
}

}  // namespace velmora

// Applies the schema's numbered migrations to a file and seeds its settings.
#include "database/migrations.hpp"

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "database/database.hpp"

namespace velmora {

namespace embedded {
// Generated at build time from migrations/*.sql.
extern const std::string_view kMigration001;
extern const std::string_view kMigration002;
extern const std::string_view kMigration003;
extern const std::string_view kMigration004;
extern const std::string_view kMigration005;
extern const std::string_view kMigration006;
}  // namespace embedded

std::span<const Migration> migrations() {
    // Static because the returned span only points at the array, which must outlive the call.
    // run_migrations walks it front to back, so a new migration goes at the end.
    static const Migration list[] = {
        {1, embedded::kMigration001}, {2, embedded::kMigration002}, {3, embedded::kMigration003},
        {4, embedded::kMigration004}, {5, embedded::kMigration005}, {6, embedded::kMigration006},
    };
    return list;
}

std::string migration_commit_error(std::uint64_t version, std::string_view cause) {
    return fmt::format("ذخیره مهاجرت {} ناموفق بود: {}", version, cause);
}

// The version table is created first because the check in the loop reads it, even in a new file.
// If migration 4 fails, 1 to 3 stay committed and recorded, and the next run resumes at 4.
Status run_migrations(db::Connection& connection) {
    if (auto created = connection.execute_batch(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
        !created)
        return fail(format_error_text("آمادهسازی مهاجرتها ناموفق بود", created.error()));

    for (const Migration& migration : migrations()) {
        // The lambda lets several calls that can fail share one error sentence, added once below.
        auto applied = [&]() -> Result<bool> {
            VTRY(db::Statement stmt,
                 connection.prepare("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = ?1)"));
            VCHECK(stmt.bind_all({static_cast<std::int64_t>(migration.version)}));
            VTRY(bool row, stmt.step());
            // SELECT EXISTS gives one row holding 0 or 1, so no row at all counts as a failed
            // check, not as an unapplied migration.
            if (!row) return fail(std::string(db::kNoRows));
            return stmt.get_bool(0);
        }();
        if (!applied) return fail(format_error_text("بررسی نسخه پایگاه داده ناموفق بود", applied.error()));
        if (*applied) continue;

        // An early return below destroys this object, which rolls the migration back. The
        // migration text must not hold its own BEGIN, which SQLite refuses inside a transaction.
        db::Transaction transaction(connection);
        if (auto begun = transaction.begin(); !begun)
            return fail(format_error_text("شروع مهاجرت ناموفق بود", begun.error()));
        if (auto ran = connection.execute_batch(migration.sql); !ran)
            return fail(fmt::format("اجرای مهاجرت {} ناموفق بود: {}", migration.version, ran.error()));
        // The version row is written before the commit, so it takes effect together with the
        // migration's SQL; neither can be kept without the other.
        auto recorded = [&]() -> Result<std::int64_t> {
            VTRY(db::Statement stmt,
                 connection.prepare("INSERT INTO schema_migrations(version, applied_at) VALUES (?1, ?2)"));
            return stmt.execute({static_cast<std::int64_t>(migration.version), unix_now()});
        }();
        if (!recorded) return fail(fmt::format("ثبت مهاجرت {} ناموفق بود: {}", migration.version, recorded.error()));
        if (auto committed = transaction.commit(); !committed)
            return fail(migration_commit_error(migration.version, committed.error()));
    }
    return {};
}

Status init_database(const std::filesystem::path& path) {
    VTRY(db::Connection connection, open_connection(path));
    // SQLite cannot switch to write-ahead logging inside a transaction, so this comes before
    // run_migrations opens one.
    if (auto wal = connection.execute_batch("PRAGMA journal_mode = WAL;"); !wal)
        return fail(format_error_text("پیکربندی پایگاه داده ناموفق بود", wal.error()));
    VCHECK(run_migrations(connection));
    // Needs the migrated settings table. OR IGNORE leaves an existing row as it is, so running
    // this again does not undo a changed name or destination.
    if (auto seeded = connection.execute_batch(
            "INSERT OR IGNORE INTO quorva_settings(key, value) VALUES ('quorva_name', 'ولمورا');"
            "INSERT OR IGNORE INTO quorva_settings(key, value) VALUES ('backup_destination', '');");
        !seeded)
        return fail(format_error_text("درج دادههای پیشفرض ناموفق بود", seeded.error()));
    return {};
}

}  // namespace velmora

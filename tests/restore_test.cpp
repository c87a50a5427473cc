// Restore: every refusal with its text and the main file untouched, a good
// restore with its safety copy, and a restore killed in the middle of its copy.
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/backup.hpp"
#include "database/migrations.hpp"
#include "support/fixture.hpp"
#include "tools/backup_kill.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class RestoreTest : public testing::CoreTest {
protected:
    RestoreTest() {
        exec("INSERT INTO parties(name, created_at) VALUES ('زنده', 1); "
             "INSERT INTO quorva_settings(key, value) VALUES ('quorva_name', 'فروشگاه زنده') "
             "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    }

    // Everything the main file holds, as text, to tell whether it changed.
    std::string main_content() {
        auto connection = connect_main();
        std::string all;
        for (const char* table : {"parties", "quorva_settings", "backup_history", "schema_migrations", "accounts",
                                  "categories", "sqlite_master"}) {
            auto stmt = connection.prepare(std::string("SELECT * FROM ") + table);
            if (!stmt) return stmt.error();
            while (auto row = stmt->step()) {
                if (!*row) break;
                for (int i = 0; i < stmt->column_count(); ++i) {
                    const unsigned char* text = sqlite3_column_text(stmt->raw(), i);
                    all += text ? reinterpret_cast<const char*>(text) : "NULL";
                    all += '|';
                }
                all += '\n';
            }
        }
        return all;
    }

    // A backup of the main file as it is now, under a name of our own.
    fs::path backup_now(const std::string& name) {
        const fs::path path = temp.path() / name;
        auto connection = connect_main();
        auto copied = vacuum_into_new_file(connection, path);
        EXPECT_TRUE(copied) << copied.error();
        return path;
    }

    std::string restore(const fs::path& source) {
        return call("restore_backup", Json({{"source", source.string()}}).dump());
    }

    std::set<std::string> safety_copies() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(database.data_dir / "backups"))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(RestoreTest, EachRefusalHasItsTextAndLeavesTheMainFileAlone) {
    const fs::path good = backup_now("good.db");
    const fs::path folder = temp.path() / "folder";
    fs::create_directories(folder);
    std::ofstream(temp.path() / "short.db") << "0123456789";
    std::ofstream(temp.path() / "text.db") << "this is a plain text file, not a database";

    // Another program's database.
    const fs::path other = temp.path() / "other.db";
    exec_on(other, "CREATE TABLE notes(x); INSERT INTO notes VALUES (1)");

    // A copy made by a newer program.
    const fs::path newer = temp.path() / "newer.db";
    fs::copy_file(good, newer);
    exec_on(newer, "INSERT INTO schema_migrations(version, applied_at) VALUES (99, 1)");

    // A copy whose table rows no longer match its index: readable, but damaged.
    const fs::path damaged = temp.path() / "damaged.db";
    fs::copy_file(good, damaged);
    exec_on(damaged,
            "INSERT INTO parties(name, phone, created_at) VALUES ('a', 'z', 1), ('b', 'y', 1);"
            "CREATE INDEX parties_name_check ON parties(name);"
            "PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql='CREATE INDEX parties_name_check ON parties(phone)' "
            "WHERE name='parties_name_check';"
            "PRAGMA writable_schema=OFF;");

    // Schema tables present but no version recorded.
    const fs::path unversioned = temp.path() / "unversioned.db";
    fs::copy_file(good, unversioned);
    exec_on(unversioned, "DELETE FROM schema_migrations");

    const std::string before = main_content();
    const auto copies_before = safety_copies();
    struct Case {
        fs::path source;
        std::string answer;
    };
    const Case cases[] = {
        {temp.path() / "missing.db", "error: فایل نسخه پشتیبان پیدا نشد"},
        {folder, "error: فایل نسخه پشتیبان پیدا نشد"},
        {fs::path(good.string() + std::string(1, '\0') + "x"), "error: فایل نسخه پشتیبان پیدا نشد"},
        {temp.path() / "short.db", "error: فایل انتخابی قابل خواندن نیست"},
        {temp.path() / "text.db", "error: فایل انتخابی یک پایگاه داده معتبر نیست"},
        {other, "error: این فایل نسخه پشتیبان این برنامه نیست"},
        {newer, "error: نسخه پشتیبان از این نسخه برنامه جدیدتر است"},
        {damaged, "error: نسخه پشتیبان آسیب دیده است و قابل بازیابی نیست"},
        {unversioned,
         "error: خواندن نسخه پشتیبان ناموفق بود: Invalid column type Null at index: 0, name: MAX(version)"},
    };
    for (const Case& c : cases) {
        const std::string source_bytes = fs::is_regular_file(c.source) ? testing::read_file(c.source) : "";
        EXPECT_EQ(restore(c.source), c.answer) << c.source;
        EXPECT_EQ(main_content(), before) << c.source;
        EXPECT_EQ(safety_copies(), copies_before) << c.source;
        if (fs::is_regular_file(c.source)) {
            EXPECT_EQ(testing::read_file(c.source), source_bytes) << "source changed";
        }
    }

    // The sample shop open: refused before the path is even looked at.
    database.set_sample_active(true);
    EXPECT_EQ(restore(temp.path() / "missing.db"),
              "error: در حالت فروشگاه نمونه بازیابی پشتیبان ممکن نیست؛ اول «شروع کار واقعی» را بزنید");
    EXPECT_EQ(restore(good), "error: در حالت فروشگاه نمونه بازیابی پشتیبان ممکن نیست؛ اول «شروع کار واقعی» را بزنید");
    EXPECT_EQ(main_content(), before);
}

// A backup brings its whole schema along: a trigger in it would run on every
// later save (this one rewrites the note of every party saved), a view or a
// table of its own would stay in the books. Anything the program's migrations
// never make is refused before the live file is touched.
TEST_F(RestoreTest, BackupWithForeignSchemaObjectsIsRefused) {
    const fs::path good = backup_now("good.db");
    const std::pair<const char*, const char*> cases[] = {
        {"trigger.db",
         "CREATE TRIGGER party_note AFTER INSERT ON parties BEGIN UPDATE parties SET note='x'; END"},
        {"view.db", "CREATE VIEW party_names AS SELECT name FROM parties"},
        {"table.db", "CREATE TABLE notes(x)"},
        {"index.db", "CREATE INDEX parties_note_idx ON parties(note)"},
        {"virtual.db", "CREATE VIRTUAL TABLE words USING fts5(x)"},
    };
    const std::string before = main_content();
    const auto copies_before = safety_copies();
    for (auto [name, sql] : cases) {
        const fs::path crafted = temp.path() / name;
        fs::copy_file(good, crafted);
        exec_on(crafted, sql);
        EXPECT_EQ(restore(crafted), "error: نسخه پشتیبان اجزای ناشناخته دارد و قابل بازیابی نیست") << name;
        EXPECT_EQ(main_content(), before) << name;
        EXPECT_EQ(safety_copies(), copies_before) << name;
    }
    exec("INSERT INTO parties(name, created_at) VALUES ('بعدی', 2)");
    EXPECT_EQ(scalar("SELECT group_concat(note, ',') FROM parties"), ",");

    // The statistics SQLite keeps of its own after ANALYZE are no foreign object.
    const fs::path analysed = temp.path() / "analysed.db";
    fs::copy_file(good, analysed);
    exec_on(analysed, "ANALYZE");
    ASSERT_EQ(scalar_on(analysed, "SELECT count(*) FROM sqlite_master WHERE name='sqlite_stat1'"), "1");
    auto answer = Json::parse(restore(analysed));
    EXPECT_EQ(answer["destination"], analysed.string());
}

TEST_F(RestoreTest, GoodRestoreReplacesTheDataAndKeepsASafetyCopy) {
    exec("INSERT INTO backup_history(destination, created_at, success, message) VALUES ('earlier', 100, 1, 'm')");
    const fs::path source = backup_now("picked.db");
    const std::string source_bytes = testing::read_file(source);
    exec("INSERT INTO parties(name, created_at) VALUES ('بعدی', 2); "
         "UPDATE quorva_settings SET value='نام تازه' WHERE key='quorva_name'");

    // A connection left open across the restore, as another command's would be.
    auto reader = connect_main();

    auto answer = restore_worker(database, source, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path safety = database.data_dir / "backups" / "before-restore-2024-03-05_07-09-02.db";
    EXPECT_EQ(backup_outcome_json(*answer).dump(),
              Json({{"success", true},
                    {"message", "اطلاعات از نسخه پشتیبان بازیابی شد؛ نسخه ایمنی: " + safety.string()},
                    {"destination", source.string()}})
                  .dump());
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM parties"), "زنده");
    EXPECT_EQ(scalar("SELECT value FROM quorva_settings WHERE key='quorva_name'"), "فروشگاه زنده");
    EXPECT_EQ(scalar_on(safety, "SELECT group_concat(name) FROM parties"), "زنده,بعدی");
    EXPECT_EQ(scalar_on(safety, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    // The backup's own history plus the restore's row, whose destination is the source.
    EXPECT_EQ(scalar("SELECT group_concat(destination || '@' || created_at, ' ') FROM backup_history ORDER BY id"),
              "earlier@100 " + source.string() + "@1709622542");
    EXPECT_EQ(testing::read_file(source), source_bytes);
    EXPECT_EQ(scalar_on(database.main_path(), "SELECT count(*) FROM parties"), "1");
    auto seen = db::query_int64(reader, "SELECT count(*) FROM parties");
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, 1);

    // The safety copy can itself be restored.
    ASSERT_TRUE(restore_worker(database, safety, 1709622600));
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM parties"), "زنده,بعدی");
}

TEST_F(RestoreTest, CommandAnswersTheOutcome) {
    const fs::path source = backup_now("picked.db");
    auto answer = Json::parse(restore(source));
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["destination"], source.string());
    EXPECT_EQ(safety_copies().size(), 1u);
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
}

// A copy from a program of an earlier schema is restored, then brought up to date.
TEST_F(RestoreTest, OlderSchemaIsMigratedAfterTheCopy) {
    const fs::path old = temp.path() / "old.db";
    {
        auto connection = connect(old);
        ASSERT_TRUE(connection.execute_batch(
            "CREATE TABLE schema_migrations(version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)"));
        for (const Migration& migration : migrations()) {
            if (migration.version > 5) break;
            ASSERT_TRUE(connection.execute_batch(migration.sql)) << migration.version;
            ASSERT_TRUE(db::execute(connection, "INSERT INTO schema_migrations VALUES (?1, 1)",
                                    {static_cast<std::int64_t>(migration.version)}));
        }
        ASSERT_TRUE(connection.execute_batch(
            "INSERT INTO products(name, buy_price, created_at, code) VALUES ('قدیمی', 700, 1, '1001')"));
    }
    auto answer = restore_worker(database, old, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations"), "6");
    EXPECT_EQ(scalar("SELECT name || ':' || own_buy_price FROM products"), "قدیمی:700");
}

// The sample flag set meanwhile changes nothing: the restore stays on velmora.db.
TEST_F(RestoreTest, WorkerAlwaysWorksOnTheMainFile) {
    const fs::path source = backup_now("picked.db");
    exec("INSERT INTO parties(name, created_at) VALUES ('بعدی', 2)");
    ASSERT_TRUE(init_database(database.sample_path()));
    exec_on(database.sample_path(), "INSERT INTO parties(name, created_at) VALUES ('نمونه', 3)");
    database.set_sample_active(true);
    auto answer = restore_worker(database, source, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM parties"), "زنده");
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT group_concat(name) FROM parties"), "نمونه");
    EXPECT_EQ(scalar_on(database.data_dir / "backups" / "before-restore-2024-03-05_07-09-02.db",
                        "SELECT group_concat(name) FROM parties"),
              "زنده,بعدی");
}

// A writer that holds the main file longer than the copy is willing to wait
// stops the restore with an error instead of waiting for ever.
TEST_F(RestoreTest, BusyMainFileStopsTheCopyAfterItsLimit) {
    const fs::path source = backup_now("picked.db");
    auto source_connection = connect(source);
    auto holder = connect_main();
    ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE; INSERT INTO parties(name, created_at) VALUES ('x', 9)"));
    auto live = connect_main();
    sqlite3_busy_timeout(live.handle(), 0);
    auto copied = online_copy(source_connection, live, std::chrono::milliseconds(200));
    ASSERT_FALSE(copied);
    EXPECT_TRUE(copied.error().started);
    EXPECT_EQ(copied.error().cause, "database is locked");
    ASSERT_TRUE(holder.execute_batch("COMMIT"));
    EXPECT_EQ(scalar("SELECT count(*) FROM parties"), "2");
}

// Restores killed at random moments of their copy: the main file is always
// whole and holds one shop entirely, never a mix.
TEST_F(RestoreTest, KillingARestoreMidCopyLeavesTheMainFileWhole) {
    auto make_source = [&](const std::string& name, char mark, int rows) {
        const fs::path path = temp.path() / name;
        fs::copy_file(backup_now(name + ".base"), path);
        exec_on(path, fmt::format("DELETE FROM parties; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                                  "WHERE i < {}) INSERT INTO parties(name, address, created_at) SELECT '{}' || i, "
                                  "hex(randomblob(120)), 1 FROM n",
                                  rows, mark));
        return path;
    };
    const fs::path a = make_source("a.db", 'A', 20000);
    const fs::path b = make_source("b.db", 'B', 30000);
    std::mt19937 random(777);
    for (int round = 0; round < 6; ++round) {
        const fs::path& first = round % 2 ? b : a;
        const fs::path& second = round % 2 ? a : b;
        testing::kill_child_after({"restore", database.data_dir.string(), first.string(), second.string()},
                                  std::chrono::milliseconds(30 + random() % 400));
        ASSERT_EQ(scalar("PRAGMA integrity_check"), "ok") << "round " << round;
        const std::string shop = scalar("SELECT count(DISTINCT substr(name, 1, 1)) || ':' || substr(min(name), 1, 1) "
                                        "|| ':' || count(*) FROM parties");
        EXPECT_TRUE(shop == "1:ز:1" || shop == "1:A:20000" || shop == "1:B:30000") << shop;
    }
    for (const auto& entry : fs::directory_iterator(database.data_dir / "backups")) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos) continue;
        EXPECT_EQ(scalar_on(entry.path(), "PRAGMA integrity_check"), "ok") << name;
    }
}

}  // namespace
}  // namespace velmora

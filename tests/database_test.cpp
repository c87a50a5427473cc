// Connections, statements and their cache, the transaction guard, the active file and start-up.
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "commands/sample.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using testing::exec_in;
using ::testing::HasSubstr;
using testing::scalar_in;
using ::testing::StartsWith;

// Checks the database layer from single connections up to program start. `DatabaseTest` works on a
// main file that is already migrated, `StatementTest` on a private database in memory, and
// `StartupTest` on an empty temporary folder that `prepare_data` has to fill. Copies of a
// `Database` share one flag that chooses between the main and the sample file, and a connection
// stays on the file it was opened on. Failures are compared as text: a Persian prefix naming the
// step, usually followed by the cause from SQLite or the system.
class DatabaseTest : public testing::CoreTest {};

TEST_F(DatabaseTest, EveryConnectionHasItsSettings) {
    auto connection = connect_main();
    // These settings belong to a connection and are not kept in the file, so each new connection
    // has to set them again. A value that cannot be read turns into -1, which matches none of the
    // expected numbers.
    auto pragma = [&](const char* name) {
        auto stmt = connection.prepare(std::string("PRAGMA ") + name);
        EXPECT_TRUE(stmt && stmt->step().value_or(false));
        return stmt->get_int64(0).value_or(-1);
    };
    EXPECT_EQ(pragma("foreign_keys"), 1);
    // In milliseconds: a blocked statement waits up to one minute for a lock.
    EXPECT_EQ(pragma("busy_timeout"), 60000);
    EXPECT_EQ(pragma("synchronous"), 1);  // NORMAL
    // A negative size is counted in KiB instead of pages, so this is 32000 KiB whatever the page
    // size.
    EXPECT_EQ(pragma("cache_size"), -32000);
    EXPECT_EQ(pragma("temp_store"), 2);  // MEMORY
}

TEST_F(DatabaseTest, OpenFailuresNameTheFile) {
    // SQLite can create a missing file but not the folders above it.
    auto missing = open_connection(temp.path() / "no" / "folder" / "x.db");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "باز کردن پایگاه داده ناموفق بود: unable to open database file: " +
                                   (temp.path() / "no" / "folder" / "x.db").string());

    // The explicit length 3 keeps the NUL and the `b` in the string. Handed on as a C string, the
    // path would end after `a` and name a different file, so it has to be refused.
    auto nul = open_connection(std::filesystem::path(std::string("a\0b", 3)));
    ASSERT_FALSE(nul);
    EXPECT_THAT(nul.error(), StartsWith("باز کردن پایگاه داده ناموفق بود: "));

    // The bytes FF and FE cannot occur in UTF-8, the encoding SQLite expects for file names.
    auto not_unicode = open_connection(temp.path() / "\xff\xfe.db");
    ASSERT_FALSE(not_unicode);
    EXPECT_THAT(not_unicode.error(), StartsWith("باز کردن پایگاه داده ناموفق بود: "));

    // SQLite does not read the header on opening, so a file of junk opens and fails at the first
    // setting that touches it. That is why the prefix speaks of configuring and not of opening.
    std::ofstream(temp.path() / "garbage.db") << std::string(4096, 'x');
    auto garbage = open_connection(temp.path() / "garbage.db");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), "پیکربندی پایگاه داده ناموفق بود: file is not a database");
}

TEST_F(DatabaseTest, ANonAsciiDataFolderOpensNormally) {
    auto folder = temp.path() / "داده‌های فروشگاه";
    auto prepared = prepare_data(folder);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(std::filesystem::exists(folder / "velmora.db"));
    // Reading the shop's data shows that the returned `Database` can find its file again under
    // this path, not just that the file was created.
    EXPECT_TRUE(read_quorva_data(*prepared));
}

TEST_F(DatabaseTest, TransactionsRollBackOnEveryPathButCommit) {
    auto count = [&] { return scalar("SELECT count(*) FROM parties"); };
    auto connection = connect_main();
    {
        db::Transaction transaction(connection);
        ASSERT_TRUE(transaction.begin());
        ASSERT_TRUE(connection.execute_batch("INSERT INTO parties(name, created_at) VALUES ('a', 0)"));
        ASSERT_TRUE(connection.execute_batch("INSERT INTO parties(name, created_at) VALUES ('b', 0)"));
        // The refused kind undoes this one INSERT. The transaction stays open with rows `a` and
        // `b` in it, and it is left to the guard's destructor to roll them back.
        EXPECT_FALSE(connection.execute_batch("INSERT INTO parties(name, kind, created_at) VALUES ('c', 'x', 0)"));
        // leaving the scope without commit abandons the two good rows as well
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(count(), "0");
    {
        // The same connection can begin again after the abandoned transaction. The final count is
        // 1, so nothing from the first block was carried along.
        db::Transaction transaction(connection);
        ASSERT_TRUE(transaction.begin());
        ASSERT_TRUE(connection.execute_batch("INSERT INTO parties(name, created_at) VALUES ('a', 0)"));
        ASSERT_TRUE(transaction.commit());
    }
    EXPECT_EQ(count(), "1");
}

TEST_F(DatabaseTest, AFailedCommitIsRolledBackAndReported) {
    auto writer = connect_main();
    auto reader = connect_main();
    // Without this the INSERT below would wait out the connection's 60000 ms timeout before
    // failing.
    ASSERT_TRUE(writer.execute_batch("PRAGMA busy_timeout = 0"));
    // A reader in the middle of a read transaction on the old snapshot does not
    // block a WAL commit, so hold a write lock instead.
    ASSERT_TRUE(reader.execute_batch("BEGIN IMMEDIATE"));
    db::Transaction transaction(writer);
    // Beginning succeeds although the other connection holds the write lock, so the guard does not
    // ask for that lock here. The conflict shows at the first write.
    ASSERT_TRUE(transaction.begin());
    auto write = writer.execute_batch("INSERT INTO parties(name, created_at) VALUES ('a', 0)");
    ASSERT_FALSE(write);
    EXPECT_THAT(write.error(), HasSubstr("database is locked"));
    // A statement refused because of a lock does not end the transaction, so the guard has to do
    // it. Afterwards the connection is out of the transaction and can be used again.
    transaction.rollback();
    EXPECT_FALSE(writer.in_transaction());
    ASSERT_TRUE(reader.execute_batch("ROLLBACK"));
}

TEST_F(DatabaseTest, ThePrepareCauseNamesTheStatementAndOffset) {
    auto connection = connect_main();
    auto stmt = connection.prepare("SELECT FROM nowhere");
    ASSERT_FALSE(stmt);
    // The offset counts from zero: `SELECT ` takes up positions 0 to 6, so `FROM` starts at 7.
    EXPECT_EQ(stmt.error(), "near \"FROM\": syntax error in SELECT FROM nowhere at offset 7");
}

TEST_F(DatabaseTest, StorageCausesOfTheAccessLayer) {
    auto connection = connect_main();
    // One column of each kind: integer, text, NULL and real, so that every getter below meets a
    // type it does not accept.
    auto stmt = connection.prepare("SELECT id, name, NULL, 1.5 FROM accounts WHERE id=?1");
    ASSERT_TRUE(stmt);
    // The number of values is checked against the statement's parameters. The refusal leaves the
    // statement usable, as the correct binding that follows shows.
    EXPECT_EQ(stmt->bind_all({std::int64_t{1}, std::int64_t{2}}).error(),
              "Wrong number of parameters passed to query. Got 2, needed 1");
    ASSERT_TRUE(stmt->bind_all({std::int64_t{1}}));
    ASSERT_TRUE(stmt->step().value());
    // Columns 0 to 3 exist, so 4 is the first index out of range.
    EXPECT_EQ(stmt->get_int64(4).error(), "Invalid column index: 4");
    // SQLite would convert the text to a number without complaint; the getter checks the stored
    // type and reports a mismatch instead. In the next messages the name is `NULL` or `1.5`
    // because a column without an alias is named after its expression.
    EXPECT_EQ(stmt->get_int64(1).error(), "Invalid column type Text at index: 1, name: name");
    EXPECT_EQ(stmt->get_text(2).error(), "Invalid column type Null at index: 2, name: NULL");
    EXPECT_EQ(stmt->get_int64(3).error(), "Invalid column type Real at index: 3, name: 1.5");
    auto select = connection.prepare("SELECT 1");
    // `execute` is for statements that give no rows. A row coming back is reported as an error,
    // not dropped.
    EXPECT_EQ(select->execute().error(), "Execute returned results - did you mean to call query?");
}

TEST_F(DatabaseTest, TheActiveFileFollowsTheSharedFlag) {
    ASSERT_TRUE(init_database(database.sample_path()));
    // Gives the sample file a shop name of its own, so that an answer tells which file it was read
    // from.
    exec_on(database.sample_path(), "UPDATE quorva_settings SET value='نمونه' WHERE key='quorva_name'");
    Database clone = database;  // shares the one flag
    // Unlike the clone, this copy does not follow the flag and stays on the main file.
    Database main = database.main_only();
    EXPECT_EQ(database.active_path(), database.main_path());

    auto before = open_active(database);  // opened before the switch: stays on its file
    // Switched through the clone, yet `database` must follow, and with it the commands run by
    // `call`.
    clone.set_sample_active(true);
    EXPECT_EQ(database.active_path(), database.sample_path());
    EXPECT_EQ(main.active_path(), database.main_path());
    EXPECT_EQ(Json::parse(call("get_quorva_data"))["quorvaName"], "نمونه");
    // The connection opened before the switch still reads the main file's name, so work already
    // under way does not jump to another file.
    auto stmt = before->prepare("SELECT value FROM quorva_settings WHERE key='quorva_name'");
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->get_text(0).value(), "ولمورا");

    main.set_sample_active(true);  // a main-only copy has no flag to set
    database.set_sample_active(false);
    EXPECT_EQ(Json::parse(call("get_quorva_data"))["quorvaName"], "ولمورا");
}

TEST_F(DatabaseTest, AVanishedSampleFileFailsOnItsFirstStatement) {
    // The flag is switched on although no sample file was made. Opening then creates an empty
    // file, so the failure comes from the first query, which finds no table.
    database.set_sample_active(true);
    std::string answer = call("list_categories");
    EXPECT_EQ(answer, "error: خواندن دستهها ناموفق بود: no such table: categories");
    EXPECT_TRUE(std::filesystem::exists(database.sample_path()));
}

TEST_F(DatabaseTest, MigratingTheActiveFile) {
    // Takes the file back to the state before migration 6 by removing both its record and the
    // column. Removing just the record would leave a column that the migration would try to add a
    // second time.
    exec(
        "DELETE FROM schema_migrations WHERE version = 6;"
        "ALTER TABLE products DROP COLUMN own_buy_price;");
    ASSERT_TRUE(migrate_active_database(database));
    EXPECT_EQ(scalar("SELECT count(*) FROM schema_migrations"), "6");
    // The folder does not exist, so the failure to open the file must reach the caller instead of
    // counting as nothing to migrate.
    auto failed = migrate_active_database(Database(temp.path() / "missing" / "dir"));
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("باز کردن پایگاه داده ناموفق بود"));
}

// ---- statements ----

// A connection of its own to a database in memory, and the counting query the
// cases hold open: 1, 2, ... up to its parameter, one row each.
class StatementTest : public ::testing::Test {
protected:
    // The first row is 1 and the rest are added while `i<?1`, so 3 gives 1, 2, 3. Left unbound,
    // the parameter is NULL, the comparison is never true and just the row 1 comes out.
    static constexpr std::string_view kCount =
        "WITH RECURSIVE n(i) AS (VALUES(1) UNION ALL SELECT i+1 FROM n WHERE i<?1) SELECT i FROM n";

    // A database in memory lives as long as its connection, so nothing carries over from one test
    // to the next.
    StatementTest() : connection(db::open_raw(":memory:").value()) {}

    // The remaining rows of a stepped query, first column.
    static std::vector<std::int64_t> rest_of(db::Statement& stmt) {
        std::vector<std::int64_t> rows;
        // Starts after the row the statement is standing on, so a row already read by the caller
        // is not repeated. An error fails the test and ends the loop, which would otherwise not
        // stop.
        while (true) {
            auto row = stmt.step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row) return rows;
            rows.push_back(stmt.get_int64(0).value_or(-1));
        }
    }
    // Prepares and runs, through the cache, `count` statements that differ in text.
    void run_distinct(int count, int first = 0) {
        // The number is part of the text, so ranges that do not overlap give texts the cache has
        // not seen. Getting `i` back shows that the right statement answered.
        for (int i = first; i < first + count; ++i) {
            EXPECT_EQ(db::query_int64(connection, fmt::format("SELECT {}", i)).value_or(-1), i);
        }
    }
    // Statements of the connection not finalised yet.
    int live_statements() const {
        int live = 0;
        // SQLite's own list also includes statements waiting unused in the cache, so this shows
        // whether one was really finalised or merely dropped from the cache's count.
        for (sqlite3_stmt* s = sqlite3_next_stmt(connection.handle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(connection.handle(), s))
            ++live;
        return live;
    }

    db::Connection connection;
};

TEST_F(StatementTest, AHeldCachedStatementOutlivesMoreNewStatementsThanTheCacheHolds) {
    auto held = connection.prepare_cached(kCount);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(held->bind_all({std::int64_t{5}}));
    ASSERT_TRUE(held->step().value_or(false));
    EXPECT_EQ(held->get_int64(0).value_or(-1), 1);

    // Three times as many new texts as the cache can hold push out whatever may be pushed out.
    // Were the held statement finalised along with them, the rows after 1 could no longer be read.
    run_distinct(3 * static_cast<int>(db::Connection::kCacheSize));
    EXPECT_THAT(rest_of(*held), ElementsAre(2, 3, 4, 5));
}

TEST_F(StatementTest, TheSameTextPreparedWhileHeldGivesAStatementOfItsOwn) {
    auto outer = connection.prepare_cached(kCount);
    ASSERT_TRUE(outer && outer->bind_all({std::int64_t{3}}));
    ASSERT_TRUE(outer->step().value_or(false));
    {
        // Sharing the outer statement would reset it and change its parameter in the middle of its
        // reading. The inner one gets its own handle, reads 1 and 2, and leaves the outer one to
        // go on with 2 and 3.
        auto inner = connection.prepare_cached(kCount);
        ASSERT_TRUE(inner) << inner.error();
        EXPECT_NE(inner->raw(), outer->raw());
        ASSERT_TRUE(inner->bind_all({std::int64_t{2}}));
        EXPECT_THAT(rest_of(*inner), ElementsAre(1, 2));
    }
    EXPECT_THAT(rest_of(*outer), ElementsAre(2, 3));
}

TEST_F(StatementTest, TheCacheStaysBoundedWhetherItsStatementsAreHeldOrReleased) {
    const int size = static_cast<int>(db::Connection::kCacheSize);
    {
        // More statements held at once than the cache holds: each works.
        std::vector<db::Statement> held;
        for (int i = 0; i < size + 4; ++i) {
            auto stmt = connection.prepare_cached(fmt::format("SELECT {}", i));
            ASSERT_TRUE(stmt) << stmt.error();
            // Moved into the vector, and moved again whenever the vector grows, so the statements
            // also have to survive changing their owner.
            held.push_back(std::move(*stmt));
        }
        // Stepping starts only after every statement has been prepared, so one finalised early to
        // make room would fail here.
        for (int i = 0; i < size + 4; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(held[i].step().value_or(false));
            EXPECT_EQ(held[i].get_int64(0).value_or(-1), i);
        }
        EXPECT_LE(connection.cached_statements(), db::Connection::kCacheSize);
    }
    // Released, those beyond the cache are finalised; the rest wait for reuse.
    EXPECT_EQ(live_statements(), size);
    // Turns the cache over several times. The count must end exactly at the limit, and the list of
    // live statements must agree with it, so what is pushed out is also finalised.
    run_distinct(4 * size, 100);
    EXPECT_EQ(connection.cached_statements(), db::Connection::kCacheSize);
    EXPECT_EQ(live_statements(), size);

    // A released statement comes back from the cache, reset and unbound.
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = connection.prepare_cached(kCount);
        ASSERT_TRUE(stmt && stmt->bind_all({std::int64_t{2}}));
        ASSERT_TRUE(stmt->step().value_or(false));
        // Kept to recognise the statement later. It is released after its first of two rows, with
        // its parameter still set, which is the state the cache has to clear.
        first = stmt->raw();
    }
    auto again = connection.prepare_cached(kCount);
    ASSERT_TRUE(again);
    // The same handle shows reuse instead of a new preparation. Binding 1 and reading just the row
    // 1 shows that neither the old position nor the old parameter remained.
    EXPECT_EQ(again->raw(), first);
    ASSERT_TRUE(again->bind_all({std::int64_t{1}}));
    EXPECT_THAT(rest_of(*again), ElementsAre(1));
}

TEST_F(StatementTest, MoveAssignmentReleasesWhatWasHeldAndTakesTheOther) {
    auto owned = connection.prepare("SELECT 1");
    auto cached = connection.prepare_cached(kCount);
    ASSERT_TRUE(owned && cached);
    // Both statements stand on a row before the move, so the assignment has to give up one in use
    // and take over another in use.
    ASSERT_TRUE(owned->step().value_or(false));
    ASSERT_TRUE(cached->bind_all({std::int64_t{2}}));
    ASSERT_TRUE(cached->step().value_or(false));
    EXPECT_EQ(live_statements(), 2);

    // The owned statement is finalised; the cached one now answers through it.
    sqlite3_stmt* raw = cached->raw();
    *owned = std::move(*cached);
    // Down from two: `SELECT 1` did not come from the cache, so nothing else would keep or
    // finalise it.
    EXPECT_EQ(live_statements(), 1);
    EXPECT_EQ(owned->raw(), raw);
    // The source must let go of the handle, otherwise both objects would release it at the end.
    EXPECT_EQ(cached->raw(), nullptr);
    // The position moves with the handle: row 1 was read before the move, so 2 is what remains.
    EXPECT_THAT(rest_of(*owned), ElementsAre(2));

    // Assigned over, the cached statement goes back to the cache, not finalised.
    *owned = db::Statement();
    // Still alive, though no `Statement` holds it now. Where it came from travelled with the move,
    // so it went back to the cache and is handed out again below.
    EXPECT_EQ(live_statements(), 1);
    auto again = connection.prepare_cached(kCount);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw(), raw);

    // A statement moved onto itself keeps working.
    ASSERT_TRUE(again->bind_all({std::int64_t{1}}));
    // Through the reference this becomes an assignment to itself. Releasing first and taking
    // afterwards would give up the very statement that is to be kept.
    db::Statement& same = *again;
    *again = std::move(same);
    EXPECT_THAT(rest_of(*again), ElementsAre(1));
}

TEST(OnlineBackupTest, MoveAssignmentAbandonsTheLiveCopyAndCarriesOnTheOther) {
    auto open = [](std::string_view sql) {
        db::Connection connection = db::open_raw(":memory:").value();
        EXPECT_TRUE(connection.execute_batch(sql));
        return connection;
    };
    // The connections are declared before the copies, so they are destroyed after them. A copy
    // uses both of its connections until it ends, and they have to outlive it.
    db::Connection first_from = open("CREATE TABLE first(a); INSERT INTO first VALUES (1)");
    db::Connection first_into = open("");
    db::Connection second_from = open("CREATE TABLE second(b); INSERT INTO second VALUES (2), (3)");
    db::Connection second_into = open("");
    // This copy is started but never stepped, so it is still live when the other one is moved over
    // it.
    auto copy = db::OnlineBackup::start(first_from, first_into);
    auto other = db::OnlineBackup::start(second_from, second_into);
    ASSERT_TRUE(copy && other);

    *copy = std::move(*other);
    // A negative count copies all the remaining pages in one step, so `Done` is expected at once.
    EXPECT_EQ(copy->step(-1), db::OnlineBackup::Step::Done);
    EXPECT_TRUE(copy->finish());
    // 2 + 3 = 5: the copy went on between the second pair of connections, not the first.
    EXPECT_EQ(db::query_int64(second_into, "SELECT sum(b) FROM second").value_or(-1), 5);
    // The abandoned copy wrote nothing and holds its target no longer.
    EXPECT_EQ(db::query_int64(first_into, "SELECT count(*) FROM sqlite_master").value_or(-1), 0);
    // SQLite keeps the target locked while a copy is live, so being able to create a table shows
    // that the abandoned one was ended.
    EXPECT_TRUE(first_into.execute_batch("CREATE TABLE later(c)"));
}

// ---- start-up ----

class StartupTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    // This folder is not created here; making it is part of what `prepare_data` is tested for.
    std::filesystem::path dir() const { return temp.path() / "com.velmora.app"; }
};

TEST_F(StartupTest, FirstStartCreatesTheFoldersAndTheMainFile) {
    auto database = prepare_data(dir());
    ASSERT_TRUE(database) << database.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "backups"));
    EXPECT_FALSE(database->sample_active());
    EXPECT_FALSE(std::filesystem::exists(dir() / "sample.db"));
    // WAL mode is recorded in the file itself, so it also shows through this separate connection.
    EXPECT_EQ(scalar_in(dir() / "velmora.db", "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(read_shop_title(*database), "ولمورا");
    // A second start changes nothing.
    std::string applied = scalar_in(dir() / "velmora.db", "SELECT group_concat(applied_at) FROM schema_migrations");
    ASSERT_TRUE(prepare_data(dir()));
    EXPECT_EQ(scalar_in(dir() / "velmora.db", "SELECT group_concat(applied_at) FROM schema_migrations"), applied);
}

TEST_F(StartupTest, TheSampleShopReopensOnlyWhenTheMainFileSaysExactlyOne) {
    ASSERT_TRUE(prepare_data(dir()));
    ASSERT_TRUE(init_database(dir() / "sample.db"));
    // Puts the sample file one migration behind. Its row count then tells whether a start touched
    // it: 5 if left alone, 6 if opened and brought up to date.
    exec_in(dir() / "sample.db",
            "DELETE FROM schema_migrations WHERE version=6; ALTER TABLE products DROP COLUMN own_buy_price");
    // The value is compared as it stands: a space on either side, a word or an empty value does
    // not count as 1.
    for (const char* value : {"0", " 1", "1 ", "true", ""}) {
        SCOPED_TRACE(value);
        // REPLACE because the row is already there from the second round on.
        exec_in(dir() / "velmora.db",
                "INSERT OR REPLACE INTO quorva_settings VALUES ('sample_open', '" + std::string(value) + "')");
        auto database = prepare_data(dir());
        ASSERT_TRUE(database);
        EXPECT_FALSE(database->sample_active());
        EXPECT_EQ(scalar_in(dir() / "sample.db", "SELECT count(*) FROM schema_migrations"), "5");  // untouched
    }
    exec_in(dir() / "velmora.db", "UPDATE quorva_settings SET value='1' WHERE key='sample_open'");
    auto database = prepare_data(dir());
    ASSERT_TRUE(database);
    EXPECT_TRUE(database->sample_active());
    EXPECT_EQ(scalar_in(dir() / "sample.db", "SELECT count(*) FROM schema_migrations"), "6");  // brought up to date
}

TEST_F(StartupTest, AMissingOrFolderSampleFileLeavesTheMainShopActive) {
    ASSERT_TRUE(prepare_data(dir()));
    // The setting asks for the sample shop, but no sample file exists yet.
    exec_in(dir() / "velmora.db", "INSERT INTO quorva_settings VALUES ('sample_open', '1')");
    auto database = prepare_data(dir());
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->sample_active());
    // A folder of that name exists but cannot be opened as a database, so existing is not enough.
    std::filesystem::create_directory(dir() / "sample.db");
    database = prepare_data(dir());
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->sample_active());
    // Falling back to the main shop does not rewrite the setting, so the wish to open the sample
    // shop is kept.
    EXPECT_EQ(scalar_in(dir() / "velmora.db", "SELECT value FROM quorva_settings WHERE key='sample_open'"), "1");
}

TEST_F(StartupTest, FailuresStopWithTheirTexts) {
    std::filesystem::create_directories(dir());
    // An ordinary file takes the name, so the folder cannot be created and the start stops there.
    std::ofstream(dir() / "backups") << "not a folder";
    auto blocked = prepare_data(dir());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "ساخت پوشه پشتیبان ناموفق بود: File exists");

    std::ofstream(temp.path() / "file") << "x";
    // Two different causes for the data folder: here a part of the path above it is a file, below
    // the folder's own name is taken by one.
    auto no_folder = prepare_data(temp.path() / "file" / "com.velmora.app");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "ساخت پوشه دادههای برنامه ناموفق بود: Not a directory");
    auto file_as_folder = prepare_data(temp.path() / "file");
    ASSERT_FALSE(file_as_folder);
    EXPECT_EQ(file_as_folder.error(), "ساخت پوشه دادههای برنامه ناموفق بود: File exists");

    auto other = temp.path() / "other";
    std::filesystem::create_directories(other);
    std::ofstream(other / "velmora.db") << std::string(4096, 'x');
    auto damaged = prepare_data(other);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "پیکربندی پایگاه داده ناموفق بود: file is not a database");
    // The backup folder is created before the database is opened, and the later failure does not
    // remove it.
    EXPECT_TRUE(std::filesystem::is_directory(other / "backups"));  // what was done stays
}

// The shop's files are the user's alone, whatever the umask: the data folder
// and `backups` 0700, the databases and the files SQLite keeps beside them 0600.
// A data folder of an older build, open to others, is closed at start-up.
TEST_F(StartupTest, TheShopsFilesArePrivateWhateverTheUmask) {
    // The umask applies to the whole process. The destructor puts it back even when an ASSERT
    // leaves the test early, so later tests are not affected.
    struct ScopedUmask {
        explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
        ~ScopedUmask() { ::umask(old); }
        mode_t old;
    };
    auto mode = [](const std::filesystem::path& path) {
        struct stat info{};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Drops the file type and keeps the permission bits with the setuid, setgid and sticky
        // bits. If `stat` fails, the zeroed structure gives 0.
        return info.st_mode & 07777;
    };
    // Under 0022 new files would normally be readable by others, under 0077 not. Both must end
    // with the same modes, so the result cannot come from the umask.
    for (mode_t mask : {0022, 0077}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        // A folder for each mask, `umask-22` and `umask-77`, so the second round creates its files
        // anew.
        const std::filesystem::path folder = temp.path() / fmt::format("umask-{:o}", mask) / "com.velmora.app";
        auto database = prepare_data(folder);
        ASSERT_TRUE(database) << database.error();
        EXPECT_EQ(mode(folder), 0700u);
        EXPECT_EQ(mode(folder / "backups"), 0700u);
        ASSERT_TRUE(build_sample_shop(*database, true, 1709622542));
        // Both connections stay open until the modes are read, because SQLite removes the `-wal`
        // and `-shm` files when the last connection closes. The inserts make sure that there is
        // something in them.
        auto main = open_connection(database->main_path());
        auto sample = open_connection(database->sample_path());
        ASSERT_TRUE(main && sample);
        ASSERT_TRUE(main->execute_batch("INSERT INTO parties(name, created_at) VALUES ('x', 1)"));
        ASSERT_TRUE(sample->execute_batch("INSERT INTO parties(name, created_at) VALUES ('x', 1)"));
        for (const char* name :
             {"velmora.db", "velmora.db-wal", "velmora.db-shm", "sample.db", "sample.db-wal", "sample.db-shm"})
            EXPECT_EQ(mode(folder / name), 0600u) << name;
    }

    // Made by an older build under the usual umask.
    const std::filesystem::path old = temp.path() / "old" / "com.velmora.app";
    ASSERT_TRUE(prepare_data(old));
    // This also creates `sample.db`, which a plain start does not make.
    for (const char* name : {"velmora.db", "sample.db"}) exec_in(old / name, "PRAGMA journal_mode=WAL");
    // The empty name stands for the folder itself, which gets 0755 where the files get 0644.
    for (const char* name : {"", "velmora.db", "sample.db"}) {
        std::filesystem::permissions(old / name, std::filesystem::perms(name[0] ? 0644 : 0755));
    }
    ASSERT_TRUE(prepare_data(old));
    EXPECT_EQ(mode(old), 0700u);
    EXPECT_EQ(mode(old / "velmora.db"), 0600u);
    // The sample file is closed to others as well, although it is not the active one at this
    // start.
    EXPECT_EQ(mode(old / "sample.db"), 0600u);
}

TEST_F(StartupTest, TheDataFolderFollowsTheUsersDataHome) {
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied into strings because `setenv` may invalidate what `getenv` returned. After this the
    // two pointers serve only to tell whether a variable was set.
    std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";

    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(resolve_data_dir().value(), std::filesystem::path("/srv/data/com.velmora.app"));
    // A relative path is ignored, and the folder falls back to `.local/share` under the home
    // folder, just as when the variable is missing.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/shop", 1);
    EXPECT_EQ(resolve_data_dir().value(), std::filesystem::path("/home/shop/.local/share/com.velmora.app"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(resolve_data_dir().value(), std::filesystem::path("/home/shop/.local/share/com.velmora.app"));

    // Needs no `else`: the variable was removed above, which is already right if it was not set at
    // the start. `HOME` was set in between, so it has to be removed in that case.
    if (saved_xdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    if (saved_home) setenv("HOME", home.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
}  // namespace velmora

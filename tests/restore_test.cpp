// Restore: every refusal with its text and the main file untouched, crafted
// backups (other definitions, bad values, settings of another computer, a huge
// name) refused or made harmless, a good restore with its safety copy, and a
// restore killed in the middle of its copy.
//
// Cases:
//   EachRefusalHasItsTextAndLeavesTheMainFileAlone   the first checks, in order
//   BackupWithForeignSchemaObjectsIsRefused          triggers, views, tables, indexes
//   RedefinedTablesAreRefused                        same names, other definitions
//   BadValuesAreRefusedNamingTableRowAndColumn       one bad value of each kind
//   WhatDescribesThisComputerStaysAsItWas            backup folder, sample shop, future history
//   AHugeShopNameNeverReachesATitleWhole
//   SafetyCopiesInTheSameSecondGetANumber
//   the good restores, the busy file, the crash test
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "backup/restore_checks.hpp"
#include "commands/backup.hpp"
#include "commands/window.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"
#include "support/fixture.hpp"
#include "tools/backup_kill.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class RestoreTest : public testing::CoreTest {
protected:
    RestoreTest() {
        exec(
            "INSERT INTO parties(name, created_at) VALUES ('زنده', 1); "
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

    // Every file in the data folder but velmora.db and its companions: a
    // working copy left behind would show here.
    std::set<std::string> other_files() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(database.data_dir)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("velmora.db") || name.find(".partial-") != std::string::npos) names.insert(name);
        }
        return names;
    }

    static std::set<std::string> files_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    // A copy of `good` changed by `sql` (run with foreign keys off, as a
    // crafted file is made).
    fs::path crafted(const fs::path& good, const std::string& name, const std::string& sql) {
        const fs::path path = temp.path() / name;
        fs::copy_file(good, path);
        exec_on(path, "PRAGMA foreign_keys=OFF;" + sql);
        return path;
    }

    // Restores each file, expecting the refusal, and checks that nothing
    // changed: velmora.db byte for byte, no safety copy, no file left behind,
    // and the program still starts on the shop it had.
    // With `prefix`, the answer need only begin with the text given.
    void expect_refused(const fs::path& source, const std::string& answer, bool prefix = false) {
        SCOPED_TRACE(source.filename().string());
        const std::string bytes = testing::read_file(database.main_path());
        const auto copies = safety_copies();
        const auto others = other_files();
        const auto beside = files_in(source.parent_path());
        if (prefix) {
            EXPECT_THAT(restore(source), ::testing::StartsWith("error: " + answer));
        } else {
            EXPECT_EQ(restore(source), "error: " + answer);
        }
        EXPECT_TRUE(testing::read_file(database.main_path()) == bytes) << "velmora.db changed";
        EXPECT_EQ(safety_copies(), copies);
        EXPECT_EQ(other_files(), others);
        EXPECT_EQ(files_in(source.parent_path()), beside) << "a file was written beside the backup";
        auto started = prepare_data(database.data_dir);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(read_shop_title(*started), "فروشگاه زنده");
    }
};

constexpr std::string_view kUnknownParts = "نسخه پشتیبان اجزای ناشناخته دارد و قابل بازیابی نیست";

std::string bad_value(std::string_view table, std::int64_t row, std::string_view column) {
    return fmt::format("نسخه پشتیبان مقدار نادرستی دارد و قابل بازیابی نیست: جدول {}، ردیف {}، ستون {}", table, row,
                       column);
}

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

    // A copy whose table rows no longer match one of its own indexes, whose
    // definition reads as the program's: readable, but damaged.
    const fs::path damaged = temp.path() / "damaged.db";
    fs::copy_file(good, damaged);
    const std::string index_sql = scalar_on(damaged, "SELECT sql FROM sqlite_master WHERE name='invoices_at_idx'");
    exec_on(damaged,
            "PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql='CREATE INDEX invoices_at_idx ON invoices(number)' "
            "WHERE name='invoices_at_idx';"
            "PRAGMA writable_schema=OFF;");
    exec_on(damaged,
            "INSERT INTO invoices(kind, number, at, items_amount, total_amount, created_at) "
            "VALUES ('sale', 1, 500, 0, 0, 1), ('sale', 2, 400, 0, 0, 1);"
            "PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql='" +
                index_sql +
                "' WHERE name='invoices_at_idx';"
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
        {"trigger.db", "CREATE TRIGGER party_note AFTER INSERT ON parties BEGIN UPDATE parties SET note='x'; END"},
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

// A backup whose tables and indexes bear the program's names but not its
// definitions would bring its own rules into the books: a default id and no
// row id (every later sale numbered 0 and joined to a planted invoice), a check
// that refuses every later sale, money stored as text. Each is refused; the
// same definitions laid out another way are not.
TEST_F(RestoreTest, RedefinedTablesAreRefused) {
    const fs::path good = backup_now("good.db");
    // Re-creates a table of the copy from its own definition as changed, with
    // its rows and its indexes.
    auto redefine = [&](const std::string& name, const std::string& table,
                        const std::function<std::string(std::string)>& change, const std::string& after = "") {
        const std::string sql =
            scalar_on(good, "SELECT sql FROM sqlite_master WHERE type='table' AND name='" + table + "'");
        const std::string indexes = scalar_on(
            good, "SELECT COALESCE(group_concat(sql, ';'), '') FROM sqlite_master WHERE type='index' AND tbl_name='" +
                      table + "' AND sql IS NOT NULL");
        const std::string changed = change(sql);
        EXPECT_NE(changed, sql) << name;
        return crafted(good, name,
                       fmt::format("CREATE TEMP TABLE kept AS SELECT * FROM {0}; DROP TABLE {0}; {1}; {2}; "
                                   "INSERT INTO {0} SELECT * FROM temp.kept; {3}",
                                   table, changed, indexes, after));
    };
    auto replace = [](std::string from, std::string to) {
        return [from, to](std::string sql) {
            const auto at = sql.find(from);
            if (at != std::string::npos) sql.replace(at, from.size(), to);
            return sql;
        };
    };
    const fs::path refused[] = {
        redefine(
            "without-rowid.db", "invoices",
            [](std::string sql) {
                sql.replace(sql.find("id INTEGER PRIMARY KEY"), 22,
                            "id INTEGER PRIMARY KEY DEFAULT (abs(random())%1000000000+1000)");
                return sql + " WITHOUT ROWID";
            },
            "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, status, created_at) "
            "VALUES (0, 'sale', 1, 1, 0, 0, 'cancelled', 1)"),
        redefine("check.db", "invoices", replace("cancelled_at INTEGER", "cancelled_at INTEGER, CHECK (id <= 1)")),
        redefine("text-amount.db", "transactions",
                 replace("amount INTEGER NOT NULL CHECK", "amount TEXT NOT NULL CHECK")),
        redefine("default.db", "products", replace("DEFAULT 'عدد'", "DEFAULT 'کیلو'")),
        redefine("collate.db", "parties", replace("name TEXT NOT NULL", "name TEXT NOT NULL COLLATE NOCASE")),
        crafted(good, "no-index.db", "DROP INDEX transactions_at_idx"),
        crafted(good, "other-index.db",
                "DROP INDEX transactions_at_idx; CREATE INDEX transactions_at_idx ON transactions(at DESC)"),
        crafted(good, "no-table.db", "DROP TABLE product_images"),
    };
    for (const fs::path& source : refused) expect_refused(source, std::string(kUnknownParts));

    // Versions taken out of the record: the migrations run again on the
    // working copy and fail there, never on velmora.db. (The cause goes on to
    // name the statement.)
    expect_refused(crafted(good, "truncated.db", "DELETE FROM schema_migrations WHERE version > 1"),
                   "اجرای مهاجرت 2 ناموفق بود: table accounts already exists in ", true);
    expect_refused(crafted(good, "truncated-6.db", "DELETE FROM schema_migrations WHERE version = 6"),
                   "اجرای مهاجرت 6 ناموفق بود: duplicate column name: own_buy_price");

    // A file in another text encoding, made with the program's own migrations.
    const fs::path utf16 = temp.path() / "utf16.db";
    {
        auto connection = db::open_raw(utf16.string());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute_batch("PRAGMA encoding='UTF-16le'"));
        ASSERT_TRUE(run_migrations(*connection));
    }
    expect_refused(utf16, std::string(kUnknownParts));

    // The same definitions with other line ends, indentation and letter case,
    // and SQLite's statistics, which the restored file goes without.
    const fs::path laid_out = redefine("laid-out.db", "parties", [](std::string sql) {
        std::string out;
        for (char c : sql) out += c == '\n' ? std::string("\r\n\t") : std::string(1, c);
        out.replace(out.find("INTEGER"), 7, "integer");
        return out;
    });
    exec_on(laid_out, "ANALYZE");
    auto answer = restore_worker(database, laid_out, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_stat%'"), "0");
    auto live = connect_main();
    EXPECT_EQ(schema_objects(live).value(), reference_schema().value());
}

// Values the core would never write would break the lists that read them (a
// price of 'abc', a balance at the edge of 64 bits, a name stored as bytes)
// or point the pages at the wrong row. The first one is named.
TEST_F(RestoreTest, BadValuesAreRefusedNamingTableRowAndColumn) {
    const fs::path good = backup_now("good.db");
    constexpr std::string_view kProduct = "INSERT INTO products(id, name, created_at) VALUES (1, 'کالا', 1);";
    constexpr std::string_view kInvoice =
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
        "VALUES (1, 'sale', 1, 1, 0, 0, 1);";
    struct Case {
        std::string name;
        std::string sql;
        std::string answer;
    };
    const Case cases[] = {
        // Amount: text, below 0, above MAX_AMOUNT
        {"price-text", "INSERT INTO products(id, name, sale_price, created_at) VALUES (7, 'p', 'abc', 1)",
         bad_value("products", 7, "sale_price")},
        {"price-negative",
         std::string(kInvoice) + "INSERT INTO invoice_items(id, invoice_id, title, quantity, unit_price, total_amount) "
                                 "VALUES (4, 1, 'x', 1000, -5, 0)",
         bad_value("invoice_items", 4, "unit_price")},
        {"cheque-too-large",
         "INSERT INTO cheques(id, kind, amount, due_at, created_at) VALUES (5, 'received', 1000000000000001, 1, 1)",
         bad_value("cheques", 5, "amount")},
        // SignedAmount: the 64-bit edge, past the bound below 0, a real number
        {"party-balance", "UPDATE parties SET opening_balance=9223372036854775807",
         bad_value("parties", 1, "opening_balance")},
        {"account-balance", "UPDATE accounts SET opening_balance=-1000000000000001 WHERE id=2",
         bad_value("accounts", 2, "opening_balance")},
        {"real-quantity",
         std::string(kProduct) +
             "INSERT INTO stock_movements(id, product_id, quantity, kind, at) VALUES (4, 1, 1.5, 'adjust', 1)",
         bad_value("stock_movements", 4, "quantity")},
        // Text: bytes where text is kept
        {"name-blob", "INSERT INTO products(id, name, created_at) VALUES (3, x'41', 1)",
         bad_value("products", 3, "name")},
        // Id: 0, past what the pages read exactly; OptionalId: text
        {"invoice-id-0",
         "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, status, created_at) "
         "VALUES (0, 'sale', 1, 1, 0, 0, 'cancelled', 1)",
         bad_value("invoices", 0, "id")},
        {"id-too-large", "INSERT INTO parties(id, name, created_at) VALUES (9007199254740992, 'بزرگ', 1)",
         bad_value("parties", 9007199254740992, "id")},
        {"reference-text",
         "INSERT INTO transactions(id, kind, at, amount, account_id, party_id, created_at) "
         "VALUES (6, 'income', 1, 5, 1, 'x', 1)",
         bad_value("transactions", 6, "party_id")},
        // Flag
        {"flag-2", "UPDATE parties SET active=2", bad_value("parties", 1, "active")},
        // Integer and OptionalInteger: text times
        {"time-text",
         "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
         "VALUES (2, 'sale', 1, 'yesterday', 0, 0, 1)",
         bad_value("invoices", 2, "at")},
        {"history-time", "INSERT INTO backup_history VALUES (3, 'd', 'x', 1, 'm')",
         bad_value("backup_history", 3, "created_at")},
        {"migration-time", "UPDATE schema_migrations SET applied_at='x' WHERE version=6",
         bad_value("schema_migrations", 6, "applied_at")},
        {"settled-text",
         "INSERT INTO cheques(id, kind, amount, due_at, status, settled_at, created_at) "
         "VALUES (5, 'received', 10, 1, 'cleared', 'soon', 1)",
         bad_value("cheques", 5, "settled_at")},
        // Jpeg: a picture of another kind
        {"png", std::string(kProduct) + "INSERT INTO product_images VALUES (1, x'89504E470D0A1A0A', 1)",
         bad_value("product_images", 1, "image")},
        // SettingValue: JSON that does not parse
        {"json", "INSERT INTO quorva_settings(rowid, key, value) VALUES (77, 'auto_backup_failure', '{')",
         bad_value("quorva_settings", 77, "value")},
        // A reference to a row that is not there
        {"dangling",
         "INSERT INTO transactions(id, kind, at, amount, account_id, created_at) VALUES (8, 'income', 1, 5, 99, 1)",
         bad_value("transactions", 8, "account_id")},
    };
    for (const Case& c : cases) expect_refused(crafted(good, c.name + ".db", c.sql), c.answer);

    // The first bad value wins: the earlier table, then the lower row.
    expect_refused(crafted(good, "two.db",
                           "UPDATE parties SET active=2; INSERT INTO parties(id, name, active, created_at) "
                           "VALUES (9, 'x', 3, 1); UPDATE accounts SET active=5 WHERE id=2"),
                   bad_value("accounts", 2, "active"));
}

// What no sequence of saves could write is refused, whatever SQLite's own
// checks of the file let through: rows breaking the schema's CHECKs (a
// read-only connection does not look at them), ids and numbers past what the
// pages read exactly, dates the pages cannot draw, sums the lists cannot add,
// a pass code no code opens, and files whose size is not their header's.
TEST_F(RestoreTest, WhatNoSaveCouldWriteIsRefused) {
    const fs::path good = backup_now("good.db");
    constexpr std::string_view kUnchecked = "PRAGMA ignore_check_constraints=ON;";
    constexpr std::string_view kInvoice =
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
        "VALUES (1, 'sale', 1, 1, 5, 5, 1);";
    const auto too_much = [](std::string_view table, std::int64_t row) {
        return fmt::format("نسخه پشتیبان جمعی بیش از اندازه دارد و قابل بازیابی نیست: جدول {}، ردیف {}", table, row);
    };
    struct Case {
        std::string name;
        std::string sql;
        std::string answer;
    };
    const Case cases[] = {
        // The schema's CHECKs
        {"gift",
         std::string(kUnchecked) + "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
                                   "VALUES (3, 'gift', 1, 1, 0, 0, 1)",
         bad_value("invoices", 3, "kind")},
        {"quantity-0",
         std::string(kUnchecked) + std::string(kInvoice) +
             "INSERT INTO invoice_items(id, invoice_id, title, quantity, unit_price, total_amount) "
             "VALUES (4, 1, 'x', 0, 5, 5)",
         bad_value("invoice_items", 4, "quantity")},
        {"vip", std::string(kUnchecked) + "UPDATE parties SET kind='vip'", bad_value("parties", 1, "kind")},
        {"money-0",
         std::string(kUnchecked) +
             "INSERT INTO transactions(id, kind, at, amount, account_id, created_at) VALUES (6, 'income', 1, 0, 1, 1)",
         bad_value("transactions", 6, "amount")},
        {"cheque-0",
         std::string(kUnchecked) +
             "INSERT INTO cheques(id, kind, amount, due_at, created_at) VALUES (2, 'received', 0, 1, 1)",
         bad_value("cheques", 2, "amount")},
        {"paid-nowhere",
         std::string(kUnchecked) + "INSERT INTO transactions(id, kind, at, amount, category_id, paid, created_at) "
                                   "VALUES (6, 'expense', 1, 5, 1, 1, 1)",
         bad_value("transactions", 6, "paid")},
        // Ids and numbers at the last the pages read exactly
        {"party-id", "INSERT INTO parties(id, name, created_at) VALUES (9007199254740991, 'آخر', 1)",
         bad_value("parties", 9007199254740991, "id")},
        {"invoice-number",
         "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
         "VALUES (2, 'sale', 9007199254740991, 1, 0, 0, 1)",
         bad_value("invoices", 2, "number")},
        // Dates the pages cannot draw, ahead and behind
        {"invoice-date",
         "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
         "VALUES (2, 'sale', 1, 10000000000000, 0, 0, 1)",
         bad_value("invoices", 2, "at")},
        {"history-date", "INSERT INTO backup_history VALUES (3, 'd', 10000000000000, 1, 'm')",
         bad_value("backup_history", 3, "created_at")},
        {"year-1",
         "INSERT INTO transactions(id, kind, at, amount, account_id, created_at) "
         "VALUES (6, 'income', -62135596800000, 5, 1, 1)",
         bad_value("transactions", 6, "at")},
        // Sums past what the lists add, every row within its own bound
        {"income-9300",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9300) "
         "INSERT INTO transactions(kind, at, amount, account_id, created_at) "
         "SELECT 'income', 1, 1000000000000000, 1, 1 FROM n",
         too_much("accounts", 1)},
        {"sales-10",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
         "INSERT INTO invoices(kind, number, party_id, at, items_amount, total_amount, created_at) "
         "SELECT 'sale', i, 1, 1, 1000000000000000, 1000000000000000, 1 FROM n",
         too_much("parties", 1)},
        {"stock-10",
         "INSERT INTO products(id, name, created_at) VALUES (5, 'کالا', 1);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
         "INSERT INTO stock_movements(product_id, quantity, kind, at) SELECT 5, 1000000000000000, 'adjust', 1 FROM n",
         too_much("products", 5)},
        {"overpaid",
         std::string(kInvoice) + "INSERT INTO transactions(kind, at, amount, account_id, invoice_id, created_at) "
                                 "VALUES ('receipt', 1, 3, 1, 1, 1), ('receipt', 1, 3, 1, 1, 1)",
         too_much("invoices", 1)},
        // A pass code no code opens would lock every page but home for good
        {"pass-code",
         "INSERT INTO quorva_settings(rowid, key, value) VALUES (78, 'settings_password_hash', 'not a digest')",
         bad_value("quorva_settings", 78, "value")},
        {"pass-code-upper",
         "INSERT INTO quorva_settings(rowid, key, value) VALUES (78, 'settings_password_hash', '" +
             std::string(64, 'A') + "')",
         bad_value("quorva_settings", 78, "value")},
    };
    for (const Case& c : cases) expect_refused(crafted(good, c.name + ".db", c.sql), c.answer);

    // A file cut short, padded, or sparse past the size its header gives.
    constexpr std::string_view kDamaged = "نسخه پشتیبان آسیب دیده است و قابل بازیابی نیست";
    const std::uintmax_t size = fs::file_size(good);
    const fs::path cut = temp.path() / "cut.db";
    fs::copy_file(good, cut);
    fs::resize_file(cut, size - 1);
    expect_refused(cut, std::string(kDamaged));
    const fs::path sparse = temp.path() / "sparse.db";
    fs::copy_file(good, sparse);
    fs::resize_file(sparse, std::uintmax_t{256} << 20);
    expect_refused(sparse, std::string(kDamaged));
}

// A file the program wrote restores, however far its figures went: a product
// bought 10^12 units twice and counted to none moves its stock by -2 x 10^15
// in one row. After any restore the header's own fields are the program's.
TEST_F(RestoreTest, WhatTheProgramWroteRestoresWithTheProgramsOwnHeader) {
    const std::int64_t now = 1'709'622'542;
    ASSERT_EQ(call("save_product", R"({"input":{"name":"پیچ","trackStock":true}})"), "1");
    const Json purchase = {{"kind", "purchase"},
                           {"at", now},
                           {"items", {{{"productId", 1}, {"quantity", 1000000000000000}, {"unitPrice", 0}}}}};
    ASSERT_EQ(call("save_invoice", Json{{"input", purchase}}.dump()), "1");
    ASSERT_EQ(call("save_invoice", Json{{"input", purchase}}.dump()), "2");
    ASSERT_EQ(call("adjust_product_stock", R"({"productId":1,"stock":0,"note":"شمارش"})"), "null");
    ASSERT_EQ(scalar("SELECT MIN(quantity) FROM stock_movements"), "-2000000000000000");
    const fs::path own = backup_now("own.db");

    // The same file with header fields of another program's choosing.
    const fs::path odd = temp.path() / "odd.db";
    fs::copy_file(own, odd);
    exec_on(odd, "PRAGMA user_version=7; PRAGMA application_id=1234; PRAGMA auto_vacuum=FULL; VACUUM;");
    ASSERT_EQ(scalar_on(odd, "PRAGMA auto_vacuum"), "1");

    for (const fs::path& source : {own, odd}) {
        SCOPED_TRACE(source.filename().string());
        exec("DELETE FROM stock_movements WHERE kind='adjust'");  // so the restore shows
        auto answer = restore_worker(database, source, now);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(scalar("SELECT MIN(quantity) FROM stock_movements"), "-2000000000000000");
        EXPECT_EQ(scalar("PRAGMA user_version"), "0");
        EXPECT_EQ(scalar("PRAGMA application_id"), "0");
        EXPECT_EQ(scalar("PRAGMA auto_vacuum"), "0");
        EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    }
    EXPECT_THAT(call("list_products"), ::testing::HasSubstr(R"("stock":0)"));
}

// The rules name every column of every table the migrations make, in order,
// so a column added later cannot go unchecked.
TEST(RestoreChecks, RulesCoverEveryColumnOfTheSchema) {
    auto reference = db::open_raw(":memory:");
    ASSERT_TRUE(reference);
    ASSERT_TRUE(run_migrations(*reference));
    std::set<std::string> tables;
    for (const TableRules& rules : value_rules()) {
        tables.insert(std::string(rules.table));
        auto stmt = reference->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all({rules.table}));
        std::vector<std::string> columns;
        while (stmt->step().value_or(false)) columns.push_back(stmt->get_text(0).value());
        std::vector<std::string> ruled;
        for (const ColumnRule& rule : rules.columns) ruled.emplace_back(rule.column);
        EXPECT_EQ(ruled, columns) << rules.table;
    }
    auto all = reference->prepare("SELECT name FROM sqlite_master WHERE type='table'");
    ASSERT_TRUE(all);
    std::set<std::string> schema;
    while (all->step().value_or(false)) schema.insert(all->get_text(0).value());
    EXPECT_EQ(tables, schema);
}

TEST(RestoreChecks, DefinitionsCompareAsStatementsNotAsLayout) {
    const std::pair<const char*, const char*> same[] = {
        {"CREATE TABLE t (a INTEGER,\r\n\tb TEXT)", "CREATE TABLE t(a INTEGER, b TEXT)"},
        {"create table T ( a integer )", "CREATE TABLE t(a INTEGER)"},
        {"CHECK (kind IN ('cash', 'bank'))", "check(kind in('cash','bank'))"},
    };
    for (auto [a, b] : same) EXPECT_EQ(normalized_sql(a), normalized_sql(b)) << a;
    const std::pair<const char*, const char*> different[] = {
        {"DEFAULT 'a b'", "DEFAULT 'a  b'"},  // inside quotes, every character counts
        {"DEFAULT 'A'", "DEFAULT 'a'"},
        {"a INTEGER PRIMARY KEY", "a INTEGERPRIMARY KEY"},  // the space between two words stays
        {"t(a) WITHOUT ROWID", "t(a)"},
        {"x 'ab'", "x'ab'"},  // a name and a text, or a blob
        {"DEFAULT 'it''s'", "DEFAULT 'it' 's'"},
        {"\"a b\" TEXT", "\"a  b\" TEXT"},
    };
    for (auto [a, b] : different) EXPECT_NE(normalized_sql(a), normalized_sql(b)) << a;
}

// The backup folder and the sample shop's state belong to this computer: a
// restore keeps them. History rows dated after now, which come with a backup
// from a computer whose clock ran ahead, hold no daily backup back.
TEST_F(RestoreTest, WhatDescribesThisComputerStaysAsItWas) {
    const fs::path folder = temp.path() / "here";
    exec("UPDATE quorva_settings SET value='" + folder.string() + "' WHERE key='backup_destination'");
    exec("INSERT INTO quorva_settings(key, value) VALUES ('sample_open', '0')");
    const fs::path foreign = temp.path() / "foreign";
    fs::create_directories(foreign);
    for (int day = 1; day <= 9; ++day)
        std::ofstream(foreign / fmt::format("velmora-2024-01-0{}_10-00-00.db", day)) << "x";
    const fs::path source = crafted(
        backup_now("base.db"), "other-computer.db",
        "UPDATE quorva_settings SET value='" + foreign.string() +
            "' WHERE key='backup_destination';"
            "INSERT OR REPLACE INTO quorva_settings(key, value) VALUES ('sample_open', '1'), ('welcome_done', '1'), "
            "('auto_backup_failure', json_object('destination', 'x', 'createdAt', 1, 'message', 'elsewhere'));"
            "INSERT INTO backup_history(destination, created_at, success, message) "
            "VALUES ('future.db', 4102444800, 1, 'm')");  // 2100-01-01
    const std::int64_t restored_at = 1709622542;
    auto answer = restore_worker(database, source, restored_at);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(setting("backup_destination"), folder.string());
    EXPECT_EQ(setting("sample_open"), "0");
    EXPECT_EQ(setting("welcome_done"), "no rows");  // velmora.db had none
    EXPECT_EQ(setting("auto_backup_failure"), "no rows");
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history WHERE destination='future.db'"), "1");

    // The restore counts as a backup for a day; then the daily backup runs,
    // into this computer's folder, and the foreign folder is left alone.
    std::int64_t clock = restored_at + 86399;
    AutoBackupEnvironment environment{[&clock] { return clock; }, [] { return std::nullopt; }};
    EXPECT_FALSE(run_auto_backup_cycle(database, environment));
    clock += 1;
    auto cycle = run_auto_backup_cycle(database, environment);
    ASSERT_TRUE(cycle && *cycle) << (cycle ? cycle->error() : "no backup");
    EXPECT_EQ(fs::path((*cycle)->destination).parent_path(), folder);
    EXPECT_EQ(std::distance(fs::directory_iterator(foreign), fs::directory_iterator()), 9);
}

// A name of 20,000,000 characters from a backup never reaches a window title
// whole (the display server refuses one that long and the program ends).
TEST_F(RestoreTest, AHugeShopNameNeverReachesATitleWhole) {
    const fs::path source =
        crafted(backup_now("base.db"), "huge-name.db",
                "UPDATE quorva_settings SET value=' ' || printf('%.*c', 20000000, 'x') WHERE key='quorva_name'");
    auto answer = restore_worker(database, source, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    auto started = prepare_data(database.data_dir);
    ASSERT_TRUE(started) << started.error();
    // The books keep the name whole; only the window's title is cut.
    EXPECT_EQ(read_shop_title(*started), std::string(20000000, 'x'));
    EXPECT_EQ(main_window_title(*started), std::string(kWindowTitleLimit, 'x'));
    EXPECT_EQ(Json::parse(call("get_quorva_data"))["quorvaName"], " " + std::string(20000000, 'x'));
}

// Two restores within one second: the second safety copy gets a number
// instead of failing on the first one's name.
TEST_F(RestoreTest, SafetyCopiesInTheSameSecondGetANumber) {
    const fs::path source = backup_now("picked.db");
    ASSERT_TRUE(restore_worker(database, source, 1709622542));
    exec("INSERT INTO parties(name, created_at) VALUES ('بعدی', 2)");
    auto second = restore_worker(database, source, 1709622542);
    ASSERT_TRUE(second) << second.error();
    const fs::path numbered = database.data_dir / "backups" / "before-restore-2024-03-05_07-09-02-2.db";
    EXPECT_EQ(second->message, "اطلاعات از نسخه پشتیبان بازیابی شد؛ نسخه ایمنی: " + numbered.string());
    EXPECT_EQ(safety_copies(), (std::set<std::string>{"before-restore-2024-03-05_07-09-02.db",
                                                      "before-restore-2024-03-05_07-09-02-2.db"}));
    EXPECT_EQ(scalar_on(numbered, "SELECT group_concat(name) FROM parties"), "زنده,بعدی");
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM parties"), "زنده");
}

TEST_F(RestoreTest, GoodRestoreReplacesTheDataAndKeepsASafetyCopy) {
    exec("INSERT INTO backup_history(destination, created_at, success, message) VALUES ('earlier', 100, 1, 'm')");
    const fs::path source = backup_now("picked.db");
    const std::string source_bytes = testing::read_file(source);
    exec(
        "INSERT INTO parties(name, created_at) VALUES ('بعدی', 2); "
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

// A shop file copied as it lies (in write-ahead-log mode, as velmora.db is)
// restores like a backup, and leaves nothing beside velmora.db.
TEST_F(RestoreTest, AShopFileInWriteAheadLogModeRestoresToo) {
    const fs::path folder = temp.path() / "chosen";
    fs::create_directories(folder);
    const fs::path source = folder / "copied.db";
    fs::copy_file(database.main_path(), source);
    ASSERT_EQ(scalar_on(source, "PRAGMA journal_mode"), "wal");
    const auto beside = files_in(folder);
    exec("INSERT INTO parties(name, created_at) VALUES ('بعدی', 2)");
    auto answer = restore_worker(database, source, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM parties"), "زنده");
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(other_files(), std::set<std::string>{"backups"});
    // Nothing is written beside the chosen file either.
    EXPECT_EQ(files_in(folder), beside);
}

// A backup written by an SQLite of another page size (older ones used 1024)
// is brought to the live file's, which its write-ahead log cannot change.
TEST_F(RestoreTest, ABackupOfAnotherPageSizeRestores) {
    const fs::path source = temp.path() / "pages.db";
    fs::copy_file(backup_now("good.db"), source);
    exec_on(source, "PRAGMA page_size=1024; VACUUM;");
    ASSERT_EQ(scalar_on(source, "PRAGMA page_size"), "1024");
    exec("INSERT INTO parties(name, created_at) VALUES ('بعدی', 2)");
    auto answer = restore_worker(database, source, 1709622542);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(scalar("PRAGMA page_size"), "4096");
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM parties"), "زنده");
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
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
        const std::string shop = scalar(
            "SELECT count(DISTINCT substr(name, 1, 1)) || ':' || substr(min(name), 1, 1) "
            "|| ':' || count(*) FROM parties");
        EXPECT_TRUE(shop == "1:ز:1" || shop == "1:A:20000" || shop == "1:B:30000") << shop;
    }
    for (const auto& entry : fs::directory_iterator(database.data_dir / "backups")) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos) continue;
        EXPECT_EQ(scalar_on(entry.path(), "PRAGMA integrity_check"), "ok") << name;
    }
    // The working copies the killed restores left beside velmora.db go at the
    // next start.
    ASSERT_TRUE(prepare_data(database.data_dir));
    EXPECT_EQ(other_files(), std::set<std::string>{"backups"});
}

}  // namespace
}  // namespace velmora

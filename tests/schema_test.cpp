// Schema migrations: a new file, a second run, upgrades and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/migrations.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// These tests run the schema migrations against real SQLite files and read the outcome back as
// text, joining rows and columns with group_concat so that one string comparison covers a whole
// table. The fixture's main database already has its schema when a test starts, while tests that
// need an old, clashing or damaged file build one under the temporary directory and pass it to
// init_database. Later tests probe the constraints with bare SQL, then run reset_database on
// filled books, including resets that must fail without losing a row.
class SchemaTest : public testing::CoreTest {};

TEST_F(SchemaTest, ANewFileHoldsTheWholeSchemaAndStarterRows) {
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    // The inner SELECT sorts the versions first, because group_concat by itself promises no order.
    EXPECT_EQ(scalar("SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version)"),
              "1,2,3,4,5,6");
    EXPECT_EQ(scalar("SELECT value FROM quorva_settings WHERE key='quorva_name'"), "ولمورا");
    EXPECT_EQ(scalar("SELECT value FROM quorva_settings WHERE key='backup_destination'"), "");
    EXPECT_EQ(scalar("SELECT group_concat(id || ':' || name || ':' || kind, ',') FROM accounts"),
              "1:صندوق:cash,2:حساب بانکی:bank");
    EXPECT_EQ(scalar("SELECT group_concat(id || ':' || name || ':' || kind, ',') FROM categories"),
              "1:اجاره:expense,2:قبوض:expense,3:حقوق و دستمزد:expense,4:حمل و نقل:expense,5:تعمیرات:expense,"
              "6:ملزومات مغازه:expense,7:مالیات و عوارض:expense,8:خدمات:income,9:درآمد متفرقه:income");
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM pragma_table_info('products')"),
              "id,name,unit,sale_price,buy_price,track_stock,low_stock,active,created_at,code,own_buy_price");
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM pragma_table_info('invoice_items')"),
              "id,invoice_id,product_id,title,unit,quantity,unit_price,unit_cost,total_amount,code,previous_buy_price");
    // SQLite names the indexes it makes for UNIQUE and PRIMARY KEY constraints with a sqlite_
    // prefix, so the filter leaves only the indexes created explicitly. A migration that adds an
    // index must raise this total.
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"),
              "18");  // backup history 1, books 16, product codes 1
    // The thirteen tables include schema_migrations itself. There is no sqlite_ filter here, so an
    // AUTOINCREMENT column would add sqlite_sequence to the count.
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"), "13");
}

TEST_F(SchemaTest, ASecondRunChangesNothing) {
    // Both edits are markers. A rerun that recorded a version again would replace the 42, and one
    // that seeded again would put the starter name back or add accounts and categories.
    exec(
        "UPDATE schema_migrations SET applied_at = 42; UPDATE quorva_settings SET value='دکان' WHERE "
        "key='quorva_name'");
    ASSERT_TRUE(init_database(database.main_path()));
    EXPECT_EQ(scalar("SELECT count(*) FROM schema_migrations WHERE applied_at = 42"), "6");
    EXPECT_EQ(scalar("SELECT value FROM quorva_settings WHERE key='quorva_name'"), "دکان");
    EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "2");
    EXPECT_EQ(scalar("SELECT count(*) FROM categories"), "9");
}

// Builds a file as an older program left it: versions 1 and 2 only.
void write_version_two(const std::filesystem::path& path) {
    auto connection = open_connection(path);
    ASSERT_TRUE(connection);
    // The ledger table is made by hand because this helper bypasses init_database, which would
    // bring the file up to the newest version.
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)"));
    for (const Migration& m : migrations()) {
        // Stopping at the first version above 2 relies on migrations() being in ascending order.
        if (m.version > 2) break;
        ASSERT_TRUE(connection->execute_batch(m.sql));
        // The time 7 marks these two rows, so the caller can tell them from rows that the upgrade
        // writes later.
        ASSERT_TRUE(
            connection->execute_batch("INSERT INTO schema_migrations VALUES (" + std::to_string(m.version) + ", 7)"));
    }
}

TEST_F(SchemaTest, AVersionTwoFileIsUpgradedWithCodesAndOwnBuyPrices) {
    auto path = temp.path() / "old.db";
    write_version_two(path);
    // Product 1 has a buy price and product 2 has none. One invoice line points at product 2 and
    // the other, entered by hand, has no product, so the upgrade has to fill in both sorts of
    // line.
    exec_on(path,
            "INSERT INTO products(id, name, buy_price, created_at) VALUES (1, 'a', 900, 0), (2, 'b', 0, 0);"
            "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) "
            "VALUES (1, 'sale', 1, 0, 10, 10, 0);"
            "INSERT INTO invoice_items(invoice_id, product_id, title, quantity, unit_price, total_amount) VALUES "
            "(1, 2, 'b', 1000, 10, 10), (1, NULL, 'hand', 1000, 0, 0);");
    ASSERT_TRUE(init_database(path));
    // Existing products are numbered from 1001 in id order, and own_buy_price starts as a copy of
    // buy_price: 900 for the first, 0 for the second.
    EXPECT_EQ(scalar_on(path, "SELECT group_concat(code || ':' || own_buy_price) FROM products"), "1001:900,1002:0");
    // quote() is needed because joining NULL with || gives NULL, which group_concat skips. The
    // line for product 2 takes its code 1002, the hand-written line gets an empty code, and
    // previous_buy_price stays NULL on both since the old file never recorded it.
    EXPECT_EQ(
        scalar_on(path, "SELECT group_concat(quote(code) || ':' || quote(previous_buy_price)) FROM invoice_items"),
        "'1002':NULL,'':NULL");
    EXPECT_EQ(scalar_on(path, "SELECT group_concat(version) FROM schema_migrations"), "1,2,3,4,5,6");
    // Two rows still carry the time 7, so versions 1 and 2 were neither run nor recorded again.
    EXPECT_EQ(scalar_on(path, "SELECT count(*) FROM schema_migrations WHERE applied_at = 7"), "2");
}

TEST_F(SchemaTest, AFailedMigrationLeavesTheLastCommittedVersion) {
    auto path = temp.path() / "clash.db";
    // This table takes a name that migration 2 wants to create, so migration 1 succeeds and
    // migration 2 fails.
    exec_on(path, "CREATE TABLE accounts (id INTEGER PRIMARY KEY)");
    auto result = init_database(path);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("اجرای مهاجرت 2 ناموفق بود: "));
    EXPECT_THAT(result.error(), HasSubstr("table accounts already exists"));
    EXPECT_EQ(scalar_on(path, "SELECT group_concat(version) FROM schema_migrations"), "1");
    // None of migration 2's other tables may exist, whether they come before or after the clash in
    // its SQL. A half-applied migration would make the next run fail on its own leftovers.
    EXPECT_EQ(scalar_on(path, "SELECT count(*) FROM sqlite_master WHERE name IN ('categories','parties','products')"),
              "0");
}

TEST_F(SchemaTest, UnknownRecordedVersionsAreIgnored) {
    auto path = temp.path() / "seven.db";
    // Only version 7 is recorded, a number above every known migration.
    exec_on(path,
            "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);"
            "INSERT INTO schema_migrations VALUES (7, 1)");
    ASSERT_TRUE(init_database(path));
    // Versions 1 to 6 still ran, so pending work is found by looking for each missing version, not
    // by comparing with the highest one recorded. The foreign row 7 is kept.
    EXPECT_EQ(scalar_on(path, "SELECT group_concat(version) FROM schema_migrations"), "1,2,3,4,5,6,7");
}

TEST_F(SchemaTest, ADamagedFileFailsWithTheOpenOrMigrationText) {
    auto path = temp.path() / "damaged.db";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fputs("this is not a database, only some text that is long enough to be read as a header", file);
        // Closing flushes the buffered text to disk before init_database reads the file.
        std::fclose(file);
    }
    auto result = init_database(path);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("file is not a database"));
}

TEST_F(SchemaTest, ConstraintsOfTheBooksHold) {
    struct Case {
        const char* sql;
        const char* fault;
    };
    // Each row should break just the rule named beside it. The zero-amount transaction uses the
    // real account 1 so that only its amount is wrong, and the one with account 99 has a good
    // amount so that only the reference fails.
    const Case refused[] = {
        {"INSERT INTO categories(name, kind) VALUES ('اجاره', 'expense')", "UNIQUE"},
        {"INSERT INTO categories(name, kind) VALUES ('x', 'other')", "CHECK"},
        {"INSERT INTO accounts(name, kind, created_at) VALUES ('x', 'safe', 0)", "CHECK"},
        {"INSERT INTO transactions(kind, at, amount, paid, created_at) VALUES ('income', 0, 5, 1, 0)", "CHECK"},
        {"INSERT INTO transactions(kind, at, amount, account_id, created_at) VALUES ('income', 0, 0, 1, 0)", "CHECK"},
        {"INSERT INTO transactions(kind, at, amount, account_id, created_at) VALUES ('income', 0, 5, 99, 0)",
         "FOREIGN KEY"},
        {"INSERT INTO cheques(kind, amount, due_at, created_at) VALUES ('received', 0, 0, 0)", "CHECK"},
    };
    // SQLite enforces foreign keys per connection, so the account 99 case depends on
    // connect_main() returning a connection with them switched on.
    auto connection = connect_main();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.sql);
        auto result = connection.execute_batch(c.sql);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), HasSubstr(c.fault));
    }
    // Accepted: the same name in the other kind, or beside a deleted one.
    EXPECT_TRUE(connection.execute_batch("INSERT INTO categories(name, kind) VALUES ('اجاره', 'income')"));
    // Category 1 is the seeded expense of this name. Once it is inactive the name is free again,
    // so uniqueness covers active rows only.
    EXPECT_TRUE(
        connection.execute_batch("UPDATE categories SET active=0 WHERE id=1;"
                                 "INSERT INTO categories(name, kind) VALUES ('اجاره', 'expense')"));
    // An expense entered ahead needs no account.
    EXPECT_TRUE(connection.execute_batch(
        "INSERT INTO transactions(kind, at, amount, paid, created_at) VALUES ('expense', 0, 5, 0, 0)"));
}

TEST_F(SchemaTest, InvoiceNumbersAreUniquePerKindAndLinesGoWithTheirInvoice) {
    leave_books_unchecked("bare rows against the schema's own constraints");
    auto connection = connect_main();
    // Sale 1 and purchase 1 share a number without conflict because numbering is separate for each
    // kind.
    ASSERT_TRUE(connection.execute_batch(
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, status, created_at) "
        "VALUES (1, 'sale', 1, 0, 0, 0, 'cancelled', 0), (2, 'purchase', 1, 0, 0, 0, 'active', 0);"
        "INSERT INTO invoice_items(invoice_id, title, quantity, unit_price, total_amount) VALUES (1, 'x', 1, 0, 0);"));
    // The cancelled sale still holds number 1, so a new sale cannot reuse it.
    EXPECT_FALSE(
        connection.execute_batch("INSERT INTO invoices(kind, number, at, items_amount, total_amount, created_at) "
                                 "VALUES ('sale', 1, 0, 0, 0, 0)"));
    // This matches the line accepted above except for its title and its quantity of 0, which is
    // what gets it refused.
    EXPECT_FALSE(connection.execute_batch(
        "INSERT INTO invoice_items(invoice_id, title, quantity, unit_price, total_amount) VALUES (1, 'y', 0, 0, 0)"));
    ASSERT_TRUE(connection.execute_batch("DELETE FROM invoices WHERE id=1"));
    EXPECT_EQ(scalar("SELECT count(*) FROM invoice_items"), "0");
    ASSERT_TRUE(connection.execute_batch(
        "INSERT INTO products(id, name, created_at) VALUES (1, 'p', 0);"
        "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) VALUES (1, 1, 'purchase', 2, 0)"));
    // Unlike invoice lines, a stock movement does not go with its invoice but blocks the delete,
    // so movements have to be removed first.
    auto refused = connection.execute_batch("DELETE FROM invoices WHERE id=2");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("FOREIGN KEY"));
}

TEST_F(SchemaTest, ResetEmptiesTheMovementsAndKeepsTheRest) {
    // Every table that the reset touches or must spare gets a row, and the rows refer to one
    // another, so the reset also has to delete in an order that the foreign keys allow.
    exec(
        "INSERT INTO products(id, name, created_at) VALUES (1, 'p', 0);"
        "INSERT INTO product_images VALUES (1, x'ffd8ff', 1);"
        "INSERT INTO parties(id, name, opening_balance, created_at) VALUES (1, 'c', 250, 0);"
        "INSERT INTO invoices(id, kind, number, party_id, at, items_amount, total_amount, created_at) "
        "VALUES (1, 'sale', 1, 1, 0, 10, 10, 0);"
        "INSERT INTO invoice_items(invoice_id, product_id, title, quantity, unit_price, total_amount) "
        "VALUES (1, 1, 'p', 1000, 10, 10);"
        "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) VALUES (1, -1000, 'sale', 1, 0);"
        "INSERT INTO cheques(id, kind, party_id, amount, due_at, created_at) VALUES (1, 'received', 1, 5, 0, 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, party_id, invoice_id, cheque_id, created_at) "
        "VALUES ('receipt', 0, 5, 1, 1, 1, 1, 0);"
        "INSERT INTO backup_history(destination, created_at, success, message) VALUES ('x', 0, 1, 'ok');"
        "INSERT INTO quorva_settings VALUES ('settings_password_hash', 'abc');");
    EXPECT_EQ(call("reset_database"), "null");
    for (const char* table :
         {"transactions", "cheques", "stock_movements", "invoice_items", "invoices", "backup_history"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table), "0");
    }
    // The digits are row counts joined in query order: 1 product, 1 image, 1 party, 2 accounts, 9
    // categories and 3 settings, the last being the two starter rows plus the password hash. This
    // reads clearly only while each count stays below ten.
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM products) || (SELECT count(*) FROM product_images) || "
                     "(SELECT count(*) FROM parties) || (SELECT count(*) FROM accounts) || "
                     "(SELECT count(*) FROM categories) || (SELECT count(*) FROM quorva_settings)"),
              "111293");
}

TEST_F(SchemaTest, ResetWorksOnTheSampleFileOnlyWhileItIsOpen) {
    ASSERT_TRUE(init_database(database.sample_path()));
    const char* fill = "INSERT INTO backup_history(destination, created_at, success, message) VALUES ('x', 0, 1, 'ok')";
    exec(fill);
    // Both files get the same row, so the counts afterwards show which one was reset.
    exec_on(database.sample_path(), fill);
    database.set_sample_active(true);
    EXPECT_EQ(call("reset_database"), "null");
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT count(*) FROM backup_history"), "0");
    // scalar() still reads the main file while the sample is active, so the 1 here proves that the
    // main row survived.
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
}

TEST_F(SchemaTest, AFailedResetLeavesEverything) {
    leave_books_unchecked("a bare invoice held in place by a trigger and a foreign key");
    // The trigger fires once for each deleted row, so it needs an invoice to refuse. RAISE(ABORT)
    // undoes only its own statement, so rows deleted earlier in the reset come back only if the
    // whole transaction is rolled back.
    exec(
        "INSERT INTO backup_history(destination, created_at, success, message) VALUES ('x', 0, 1, 'ok');"
        "CREATE TRIGGER refuse BEFORE DELETE ON invoices BEGIN SELECT RAISE(ABORT, 'kept'); END;"
        "INSERT INTO invoices(kind, number, at, items_amount, total_amount, created_at) VALUES ('sale', 1, 0, 0, 0, 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, created_at) VALUES ('income', 0, 5, 1, 0);");
    EXPECT_EQ(call("reset_database"), "error: پاک کردن دادههای پایگاه داده ناموفق بود: kept");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");

    // A deferred foreign key fails only at COMMIT, which then rolls everything back.
    exec(
        "DROP TRIGGER refuse;"
        "CREATE TABLE refs (invoice_id INTEGER REFERENCES invoices(id) DEFERRABLE INITIALLY DEFERRED);"
        "INSERT INTO refs SELECT id FROM invoices;");
    // The error prefix differs from the one above because the deletes now pass and the commit is
    // what fails. SQLite keeps a transaction open after such a COMMIT, so an explicit rollback is
    // needed to restore the rows and release the file.
    EXPECT_EQ(call("reset_database"), "error: ذخیره بازنشانی پایگاه داده ناموفق بود: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
    EXPECT_EQ(call("finish_setup"), "null");  // the file is not left locked
}

}  // namespace
}  // namespace velmora

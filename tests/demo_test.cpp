// The demo data of the sample shop: its fixed figures, its independence of the
// moment it is built, and that the whole shop keeps the books' own rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/sample.hpp"
#include "database/migrations.hpp"
#include "demo/demo.hpp"
#include "support/books.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using testing::TempDir;

// The SQL in WholeShopKeepsTheLedgerRules spells this number out as a literal, so a change here
// must be made there as well.
constexpr std::int64_t kNow = 1717240000;  // a fixed moment, so the figures below hold

class DemoTest : public ::testing::Test {
protected:
    // A new database file with the demo shop built at `now`.
    std::filesystem::path build(std::int64_t now, const std::string& name = "demo.db") {
        // A test that builds two shops must give them different names, because seeding refuses a
        // file that already has records.
        auto path = temp.path() / name;
        // The tables and starter rows must exist before the seeding, which works on a prepared
        // file.
        auto prepared = init_database(path);
        EXPECT_TRUE(prepared) << prepared.error();
        auto connection = open_connection(path);
        EXPECT_TRUE(connection) << connection.error();
        auto counts = demo::seed_demo(*connection, now);
        EXPECT_TRUE(counts) << counts.error();
        // Only the latest successful build is remembered here; an earlier shop's counts are
        // overwritten.
        if (counts) last_counts = *counts;
        // Puts the file on the list that TearDown checks. A test that prepares its database
        // without this helper is left out of that check.
        built.push_back(path);
        return path;
    }

    // Runs after each test body, even one cut short by a failed ASSERT, and before the members are
    // destroyed, so the files in the temporary directory are still there to read.
    void TearDown() override {
        for (const auto& path : built) testing::expect_books_kept(path);
    }

    // Errors come back as a single row of text instead of ending the test, so a failed comparison
    // prints the cause next to the expected rows.
    static std::vector<std::string> rows(const std::filesystem::path& path, const std::string& sql) {
        auto connection = open_connection(path);
        std::vector<std::string> out;
        if (!connection) return {"open failed: " + connection.error()};
        auto stmt = connection->prepare(sql);
        if (!stmt) return {"prepare failed: " + stmt.error()};
        for (;;) {
            auto row = stmt->step();
            if (!row) return {"step failed: " + row.error()};
            if (!*row) break;
            std::string line;
            for (int i = 0; i < stmt->column_count(); ++i) {
                // SQLite gives a null pointer for SQL NULL, which a std::string cannot be built
                // from; writing NULL also keeps it apart from empty text. The pointer is good only
                // until the statement moves on, so the text is copied at once. Numbers arrive
                // converted to text.
                const unsigned char* text = sqlite3_column_text(stmt->raw(), i);
                // The separator goes before each column except the first, giving rows such as
                // `503900000|302300000|-3858600`.
                line += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(line);
        }
        return out;
    }
    // Meant for queries with a single result: further rows are dropped, and with several columns
    // the value still contains the separators.
    static std::string one(const std::filesystem::path& path, const std::string& sql) {
        auto all = rows(path, sql);
        return all.empty() ? "no rows" : all.front();
    }

    TempDir temp;
    demo::DemoCounts last_counts;
    std::vector<std::filesystem::path> built;
};

TEST_F(DemoTest, GeneratorDrawsFromItsFixedSeed) {
    // The first state after the seed, worked out by hand from the recurrence.
    demo::DemoRandom random;
    // Unsigned arithmetic wraps modulo 2^64, which is part of the recurrence. The shift by 33
    // leaves the upper 31 bits, so the cast to 32 bits loses nothing.
    const std::uint64_t state = 0x5EED2026ULL * 6364136223846793005ULL + 1442695040888963407ULL;
    EXPECT_EQ(random.draw(), static_cast<std::uint32_t>(state >> 33));
    // The second value is computed from the full state, not from the number drawn, so this fails
    // if the generator feeds its shortened output back into itself.
    const std::uint64_t next = state * 6364136223846793005ULL + 1442695040888963407ULL;  // wraps modulo 2^64
    EXPECT_EQ(random.draw(), static_cast<std::uint32_t>(next >> 33));
}

TEST_F(DemoTest, RoundingRulesOfSalesAndPurchases) {
    // The discount is whatever lies above a multiple of 100000: 12345678 loses 45678 and becomes
    // 12300000. Half of that is 6150000, rounded down to 6100000. Sixty percent of 503900000 is
    // 302340000, rounded down to 302300000, while a full payment of a round total stays as it is.
    EXPECT_EQ(demo::rounding_discount(12345678), 45678);
    EXPECT_EQ(12345678 - demo::rounding_discount(12345678), 12300000);
    EXPECT_EQ(demo::half_rounded_down(12300000), 6100000);
    EXPECT_EQ(demo::purchase_payment(503900000, 60), 302300000);
    EXPECT_EQ(demo::purchase_payment(157400000, 60), 94400000);
    EXPECT_EQ(demo::purchase_payment(129300000, 100), 129300000);
}

// The first three purchases lie 1500 seconds apart; the first two are paid at 60 percent and the
// third in full. The restocking check relies on SQLite's integer division: a total of 12300000
// times 50 is 615000000, divided by 10000000 is 61, times 100000 is 6100000, the same result as
// half_rounded_down.
TEST_F(DemoTest, FirstDayPurchasesHaveTheirFixedTotals) {
    auto path = build(kNow);
    EXPECT_EQ(rows(path,
                   "SELECT i.total_amount, (SELECT sum(amount) FROM transactions t WHERE t.invoice_id=i.id), "
                   "i.at - " +
                       std::to_string(kNow) + " FROM invoices i WHERE kind='purchase' ORDER BY id LIMIT 3"),
              (std::vector<std::string>{"503900000|302300000|-3858600", "157400000|94400000|-3857100",
                                        "129300000|129300000|-3855600"}));
    // Restocking purchases on days 30, 18 and 7 pay half, rounded down to 100000.
    EXPECT_EQ(one(path,
                  "SELECT count(*) FROM invoices i WHERE kind='purchase' AND id > 3 AND (SELECT sum(amount) "
                  "FROM transactions t WHERE t.invoice_id=i.id) <> total_amount * 50 / 10000000 * 100000"),
              "0");
    // Equality holds only if no two restocking purchases share both supplier and time, that is, if
    // everything bought from one supplier at one moment is on a single invoice.
    EXPECT_EQ(one(path, "SELECT count(*) FROM invoices WHERE kind='purchase'"),
              one(path,
                  "SELECT 3 + count(*) FROM "
                  "(SELECT DISTINCT party_id, at FROM invoices WHERE kind='purchase' AND id > 3)"));
}

TEST_F(DemoTest, ShopHasItsFixedShape) {
    auto path = build(kNow);
    EXPECT_EQ(last_counts.parties, 8);
    EXPECT_EQ(last_counts.products, 23);
    EXPECT_EQ(last_counts.cheques, 7);
    // A lower bound is enough here, because the next lines compare the returned counts with the
    // rows really stored.
    EXPECT_GT(last_counts.invoices, 90);
    EXPECT_EQ(std::to_string(last_counts.invoices), one(path, "SELECT count(*) FROM invoices"));
    EXPECT_EQ(std::to_string(last_counts.transactions), one(path, "SELECT count(*) FROM transactions"));
    // A fresh file has two accounts, as RefusesADatabaseWithRecords shows, so the third row is the
    // one the seeding adds.
    EXPECT_EQ(rows(path, "SELECT name, kind, opening_balance FROM accounts ORDER BY id"),
              (std::vector<std::string>{"صندوق|cash|5000000", "حساب بانکی|bank|700000000", "کارتخوان|bank|0"}));
    EXPECT_EQ(one(path, "SELECT count(*) FROM categories"), "10");  // only the advertising one is new
    // Read in id order, so the sequence of creation is fixed along with the figures. Together the
    // rows cover the states cleared, pending and bounced, with both received and issued cheques
    // among the cleared and the pending ones.
    EXPECT_EQ(rows(path, "SELECT number, kind, status FROM cheques ORDER BY id"),
              (std::vector<std::string>{"771204|received|cleared", "330918|received|pending", "100452|issued|cleared",
                                        "590077|received|bounced", "100453|issued|pending", "458812|received|pending",
                                        "100454|issued|pending"}));
    // Rent as a monthly series: two past months paid, two ahead unpaid.
    EXPECT_EQ(rows(path, "SELECT paid, count(*) FROM transactions WHERE title='اجاره مغازه' GROUP BY paid"),
              (std::vector<std::string>{"0|2", "1|2"}));
    // The two bills entered ahead, one of them overdue.
    EXPECT_EQ(rows(path, "SELECT title, at - " + std::to_string(kNow) +
                             " FROM transactions WHERE paid=0 AND series_id IS NULL ORDER BY at"),
              (std::vector<std::string>{"شارژ پاساژ|-172800", "قبض تلفن|86400"}));
    // One sale cancelled at once, with nothing of it left in stock or money.
    EXPECT_EQ(one(path, "SELECT count(*) FROM invoices WHERE status='cancelled'"), "1");
    // The credit sale of the day before leaves three products at or below their warning level.
    EXPECT_EQ(rows(path,
                   "SELECT pr.id FROM products pr WHERE pr.track_stock=1 AND (SELECT COALESCE(sum(quantity),0) "
                   "FROM stock_movements m WHERE m.product_id=pr.id) <= pr.low_stock AND pr.id IN (3,11,13) "
                   "ORDER BY pr.id"),
              (std::vector<std::string>{"3", "11", "13"}));
    // Quantities are stored in thousandths, as the rule below that writes 2 to 8 metres as 2000 to
    // 8000 shows, so these adjustments take out one and two units.
    EXPECT_EQ(rows(path, "SELECT quantity, note FROM stock_movements WHERE kind='adjust' ORDER BY product_id"),
              (std::vector<std::string>{"-1000|معیوب", "-2000|معیوب"}));
}

// Every rule the books enforce on their own data holds across the whole shop.
TEST_F(DemoTest, WholeShopKeepsTheLedgerRules) {
    auto path = build(kNow);
    struct Rule {
        // Printed when the rule fails, so it is worded as the violation and not as the rule.
        const char* what;
        const char* violations;
    };
    // Each query counts offenders, so 0 means the rule holds. COALESCE is needed where a sum may
    // cover no rows: the sum is then NULL, a comparison with NULL is never true, and an unpaid
    // walk-in sale would go unnoticed. The cheque rule compares two truth values, so it catches a
    // cleared cheque without its single row as well as an uncleared one that has one. Numbers 1,
    // 2, 4 fail the numbering rule, as the maximum is 4 but the count 3.
    const Rule rules[] = {
        {"stock of a counted product below zero",
         "SELECT count(*) FROM products pr WHERE track_stock=1 AND (SELECT COALESCE(sum(quantity),0) FROM "
         "stock_movements m WHERE m.product_id=pr.id) < 0"},
        {"invoice total not its lines less the discount",
         "SELECT count(*) FROM invoices i WHERE items_amount <> (SELECT sum(total_amount) FROM invoice_items x WHERE "
         "x.invoice_id=i.id) OR total_amount <> items_amount - discount_amount"},
        {"payments above an invoice's total",
         "SELECT count(*) FROM invoices i WHERE (SELECT COALESCE(sum(amount),0) FROM transactions t WHERE "
         "t.invoice_id=i.id) > total_amount"},
        {"walk-in sale not paid in full",
         "SELECT count(*) FROM invoices i WHERE kind='sale' AND status='active' AND party_id IS NULL AND (SELECT "
         "COALESCE(sum(amount),0) FROM transactions t WHERE t.invoice_id=i.id) <> total_amount"},
        {"counted line without its stock movement",
         "SELECT count(*) FROM invoices i WHERE status='active' AND (SELECT count(*) FROM invoice_items x JOIN "
         "products p ON p.id=x.product_id WHERE x.invoice_id=i.id AND p.track_stock=1) <> (SELECT count(*) FROM "
         "stock_movements m WHERE m.invoice_id=i.id)"},
        {"cancelled invoice still moving stock or money",
         "SELECT count(*) FROM invoices i WHERE status='cancelled' AND (EXISTS (SELECT 1 FROM stock_movements m "
         "WHERE m.invoice_id=i.id) OR EXISTS (SELECT 1 FROM transactions t WHERE t.invoice_id=i.id))"},
        {"cleared cheque without exactly one money row",
         "SELECT count(*) FROM cheques c WHERE (status='cleared') <> ((SELECT count(*) FROM transactions t WHERE "
         "t.cheque_id=c.id) = 1)"},
        {"product sold by length outside 2 to 8 metres in a random sale",
         "SELECT count(*) FROM invoice_items x JOIN invoices i ON i.id=x.invoice_id WHERE i.kind='sale' AND "
         "x.product_id IN (16,17) AND (x.quantity < 2000 OR x.quantity > 8000 OR x.quantity % 500 <> 0)"},
        {"a time after the build", "SELECT count(*) FROM invoices WHERE at > 1717240000 OR created_at > 1717240000"},
        {"a paid money row after the build", "SELECT count(*) FROM transactions WHERE paid=1 AND at > 1717240000"},
        {"invoice numbers not 1..n per kind",
         "SELECT count(*) FROM (SELECT kind, max(number) m, count(*) n FROM invoices GROUP BY kind) WHERE m <> n"},
        {"a sale line at another price than the product's",
         "SELECT count(*) FROM invoice_items x JOIN invoices i ON i.id=x.invoice_id JOIN products p ON "
         "p.id=x.product_id WHERE i.kind='sale' AND x.unit_price <> p.sale_price"},
    };
    for (const Rule& rule : rules) EXPECT_EQ(one(path, rule.violations), "0") << rule.what;
    // Card-reader money always moves on to the bank every five days; the last
    // transfer day is day 2, so no money older than that stays on it.
    EXPECT_EQ(one(path, "SELECT count(*) FROM transactions WHERE kind='transfer' AND account_id=3 AND amount <= 0"),
              "0");
}

// All columns are compared, times included, which works because both builds get the same moment.
// The accounts table is not in the list, since its two starter rows carry the time their own file
// was made.
TEST_F(DemoTest, SameMomentGivesTheSameShop) {
    auto first = build(kNow, "a.db");
    auto second = build(kNow, "b.db");
    for (const char* table :
         {"invoices", "invoice_items", "stock_movements", "transactions", "cheques", "products", "parties"})
        EXPECT_EQ(rows(first, std::string("SELECT * FROM ") + table),
                  rows(second, std::string("SELECT * FROM ") + table))
            << table;
}

// A later build is the earlier one with every time moved by the same amount.
TEST_F(DemoTest, LaterBuildIsTheSameShopShiftedInTime) {
    // 37 days and 4321 seconds, 3201121 in all. As this is not a whole number of days, the time of
    // day moves too, so a build that tied its times to the clock or the calendar day would be
    // noticed.
    constexpr std::int64_t shift = 86400 * 37 + 4321;
    auto early = build(kNow, "early.db");
    auto late = build(kNow + shift, "late.db");
    const std::string s = std::to_string(shift);
    struct Table {
        const char* name;
        std::string early_columns;
        std::string late_columns;
    };
    auto shifted = [&](std::string columns) {
        // Each time column is read back minus the shift.
        for (const char* time : {"created_at", "cancelled_at", "settled_at", "due_at", "at"}) {
            // The percent signs mark whole column names, so the search for `at` cannot hit the end
            // of `created_at`. `%at%` becomes `at - 3201121`. A NULL time stays NULL after the
            // subtraction, so an invoice that was never cancelled still matches.
            std::string from = std::string("%") + time + "%";
            std::string to = std::string(time) + " - " + s;
            // The search starts again from the beginning after each replacement and ends because
            // the new text contains no percent signs.
            for (std::size_t at = columns.find(from); at != std::string::npos; at = columns.find(from))
                columns.replace(at, from.size(), to);
        }
        return columns;
    };
    // Removes the marks without subtracting anything, so the early shop is read with the same
    // column list and the two queries cannot drift apart.
    auto plain = [&](std::string columns) {
        for (const char* time : {"created_at", "cancelled_at", "settled_at", "due_at", "at"}) {
            std::string from = std::string("%") + time + "%";
            for (std::size_t at = columns.find(from); at != std::string::npos; at = columns.find(from))
                columns.replace(at, from.size(), time);
        }
        return columns;
    };
    const std::pair<const char*, std::string> tables[] = {
        {"invoices",
         "id, kind, number, party_id, %at%, items_amount, discount_amount, total_amount, note, status, "
         "%created_at%, %cancelled_at%"},
        {"invoice_items", "id, invoice_id, product_id, title, unit, quantity, unit_price, unit_cost, total_amount"},
        {"stock_movements", "id, product_id, quantity, kind, invoice_id, note, %at%"},
        {"transactions",
         "id, kind, %at%, amount, account_id, to_account_id, category_id, party_id, invoice_id, "
         "cheque_id, title, note, paid, series_id, %created_at%"},
        {"cheques",
         "id, kind, party_id, category_id, amount, %due_at%, number, bank, note, status, %settled_at%, "
         "%created_at%"},
        {"products", "id, code, name, unit, sale_price, buy_price, track_stock, low_stock, active, %created_at%"},
        {"parties", "id, name, kind, opening_balance, %created_at%"},
        // The two starter accounts keep the time their file was made.
        {"accounts", "id, name, kind, opening_balance, CASE WHEN id > 2 THEN %created_at% END"},
    };
    for (const auto& [table, columns] : tables) {
        // The order by id pairs each row with its counterpart, so a record created in a different
        // sequence counts as a difference.
        auto expected = rows(early, "SELECT " + plain(columns) + " FROM " + table + " ORDER BY id");
        auto actual = rows(late, "SELECT " + shifted(columns) + " FROM " + table + " ORDER BY id");
        EXPECT_EQ(actual, expected) << table;
        // Two empty tables would be equal and prove nothing, so each table must have rows.
        EXPECT_FALSE(expected.empty()) << table;
    }
}

TEST_F(DemoTest, RefusesADatabaseWithRecords) {
    auto path = temp.path() / "used.db";
    ASSERT_TRUE(init_database(path));
    auto connection = open_connection(path);
    ASSERT_TRUE(connection);
    // A single party is enough for a refusal. The starter accounts and categories do not count as
    // records, since the other tests seed files that already hold them.
    ASSERT_TRUE(connection->execute_batch("INSERT INTO parties(name, created_at) VALUES ('x', 1)"));
    auto seeded = demo::seed_demo(*connection, kNow);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error(), "the database already has records; demo data is only loaded into an empty one");
    // The refusal must leave nothing half done: the one party inserted above, two accounts and
    // nine categories. A seeding that had begun would show here, as a finished shop has eight
    // parties, three accounts and ten categories.
    EXPECT_EQ(one(path,
                  "SELECT (SELECT count(*) FROM parties) || '/' || (SELECT count(*) FROM accounts) || '/' || "
                  "(SELECT count(*) FROM categories)"),
              "1/2/9");
}

}  // namespace
}  // namespace velmora

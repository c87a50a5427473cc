// Report rows: invoices with cost of sales, paid money rows, best sellers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger/reports.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

// Feeds rows straight into the tables and checks the three lists of one report, so the expected
// figures follow from the inserted numbers alone.
class ReportsTest : public testing::CoreTest {
protected:
    // The range includes from and excludes to.
    Json report(std::int64_t from, std::int64_t to) {
        return Json::parse(call("get_report_rows", Json{{"from", from}, {"to", to}}.dump()));
    }
};

TEST(LineCost, RoundsHalfUpWithoutOverflow) {
    // Quantities are in thousandths: 1500 x 333 / 1000 = 499.5, which rounds up to 500. The next
    // two lines sit on either side of the half, 0.499 and 0.5.
    EXPECT_EQ(static_cast<std::int64_t>(ledger::line_cost(1500, 333)), 500);
    EXPECT_EQ(static_cast<std::int64_t>(ledger::line_cost(1, 499)), 0);
    EXPECT_EQ(static_cast<std::int64_t>(ledger::line_cost(1, 500)), 1);
    // 10^15 thousandths at 10^15 per unit: 10^27, beyond 64 bits, exact in 128.
    __int128 big = ledger::line_cost(1000000000000000, 1000000000000000);
    // The expected 10^27 is built by a 128-bit multiplication, because no integer literal can hold
    // it.
    EXPECT_TRUE(big == static_cast<__int128>(1000000000000) * 1000000000000000);
}

TEST_F(ReportsTest, RowsOfARange) {
    // Invoice 3 is cancelled and invoice 5 lies exactly on the end of the range, so both must stay
    // out of the invoices and out of the product sales.
    exec(
        "INSERT INTO products(id, name, code, created_at) VALUES (1, 'چای', '1', 0), (2, 'قند', '2', 0);"
        "INSERT INTO parties(id, name, created_at) VALUES (1, 'مشتری', 0);"
        "INSERT INTO invoices(id, kind, number, party_id, at, items_amount, discount_amount, total_amount, status, "
        "created_at, cancelled_at) VALUES (1, 'sale', 1, 1, 100, 1000, 100, 900, 'active', 0, NULL), "
        "(2, 'purchase', 1, 1, 150, 400, 0, 400, 'active', 0, NULL), "
        "(3, 'sale', 2, NULL, 160, 50, 0, 50, 'cancelled', 0, 170), (4, 'sale', 3, 1, 200, 70, 0, 70, 'active', 0, "
        "NULL), (5, 'sale', 4, 1, 300, 5, 0, 5, 'active', 0, NULL);"
        "INSERT INTO invoice_items(invoice_id, product_id, title, unit, quantity, unit_price, unit_cost, total_amount) "
        "VALUES (1, 1, 'چای', 'بسته', 1500, 600, 333, 900), (1, NULL, 'کرایه', '', 1000, 100, 0, 100), "
        "(2, 2, 'قند', 'کیلو', 4000, 100, 100, 400), (3, 1, 'چای', 'بسته', 1000, 50, 10, 50), "
        "(4, 1, 'چای', 'جعبه', 1000, 60, 20, 60), (4, NULL, 'کرایه', '', 1000, 10, 0, 10), "
        "(5, NULL, 'کرایه', '', 1000, 5, 0, 5);"
        "INSERT INTO transactions(kind, at, amount, account_id, category_id, party_id, invoice_id, paid, created_at) "
        "VALUES ('receipt', 100, 300, 1, NULL, 1, 1, 1, 0), ('receipt', 100, 200, 2, NULL, 1, 1, 1, 0), "
        "('expense', 120, 40, 1, 2, NULL, NULL, 1, 0), ('expense', 130, 99, NULL, 1, NULL, NULL, 0, 0), "
        "('transfer', 140, 10, 1, NULL, NULL, NULL, 1, 0);"
        "UPDATE transactions SET to_account_id=2 WHERE kind='transfer';"
        "UPDATE categories SET active=0 WHERE id=2;");
    Json r = report(100, 300);
    ASSERT_EQ(r["invoices"].size(), 3u);
    // The cost is 1500 x 333 / 1000, rounded to 500, plus 0 for the line without a product. The
    // paid amount joins two receipts on different accounts, 300 + 200.
    EXPECT_EQ(
        r["invoices"][0].dump(),
        R"({"kind":"sale","at":100,"itemsAmount":1000,"discountAmount":100,"totalAmount":900,"costAmount":500,"paidAmount":500})");
    EXPECT_EQ(r["invoices"][1]["costAmount"], 0);  // a purchase
    EXPECT_EQ(r["invoices"][2]["costAmount"], 20);
    EXPECT_EQ(r["invoices"][2]["paidAmount"], 0);
    ASSERT_EQ(r["money"].size(), 4u);  // the unpaid expense is absent
    // The category was switched off above, yet its name must still appear on old rows.
    EXPECT_EQ(r["money"][2].dump(),
              R"({"kind":"expense","at":120,"amount":40,"categoryName":"قبوض","accountId":1,"toAccountId":null})");
    EXPECT_EQ(r["money"][3]["toAccountId"], 2);
    // Lines are grouped by product, or by title when there is no product, with the largest amount
    // first. The amounts are line totals before the invoice discount: 900 + 60 = 960. The costs
    // add up to 500 + 20 = 520, and the unit is the one on the later invoice.
    EXPECT_EQ(r["productSales"].dump(),
              R"([{"productId":1,"title":"چای","unit":"جعبه","quantity":2500,"amount":960,"cost":520},)"
              R"({"productId":null,"title":"کرایه","unit":"","quantity":2000,"amount":110,"cost":0}])");
    // Invoice 5 is at 300, but an empty range contains nothing. A reversed range gives the same
    // three empty lists and no error.
    Json empty = report(300, 300);
    EXPECT_EQ(empty.dump(), R"({"invoices":[],"money":[],"productSales":[]})");
    EXPECT_EQ(report(301, 100).dump(), empty.dump());
}

// An expense entered ahead is in no report until it is paid, and then counts on
// the day it was paid, not the day it was due.
TEST_F(ReportsTest, UnpaidExpenseCountsFromItsPayment) {
    exec(
        "INSERT INTO transactions(id, kind, at, amount, account_id, category_id, paid, created_at) VALUES "
        "(1, 'expense', 5000, 70, NULL, 2, 0, 0)");
    // The range covers the due day 5000, so the row is absent only because it is unpaid.
    EXPECT_EQ(report(0, 10000)["money"].size(), 0u);
    ASSERT_EQ(call("pay_expense", R"({"id":1,"accountId":1,"at":200})"), "null");
    // Payment moved the row from 5000 to 200, so a range that holds only the old day finds
    // nothing.
    EXPECT_EQ(report(1000, 10000)["money"].size(), 0u);
    EXPECT_EQ(report(0, 1000)["money"].dump(),
              R"([{"kind":"expense","at":200,"amount":70,"categoryName":"قبوض","accountId":1,"toAccountId":null}])");
}

TEST_F(ReportsTest, BestSellersAreCappedAtTwoHundred) {
    // The 250 lines have different titles and no product, so each forms its own group, with
    // amounts from 1 to 250.
    exec(
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) VALUES "
        "(1, 'sale', 1, 10, 31375, 31375, 0);"  // 1 + 2 + ... + 250
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "INSERT INTO invoice_items(invoice_id, title, quantity, unit_price, total_amount) "
        "SELECT 1, 'line ' || i, 1000, i, i FROM n;"
        "INSERT INTO transactions(kind, at, amount, account_id, invoice_id, created_at) VALUES "
        "('receipt', 10, 31375, 1, 1, 0);");
    Json sales = report(0, 100)["productSales"];
    ASSERT_EQ(sales.size(), 200u);
    EXPECT_EQ(sales[0]["amount"], 250);
    // Sorted from the largest, the row at index 199 has 250 - 199 = 51; the 50 smallest are cut
    // off.
    EXPECT_EQ(sales[199]["amount"], 51);
}

TEST_F(ReportsTest, ExtremeButAllowedFiguresDoNotBreakTheReport) {
    leave_books_unchecked("lines summing past what any invoice may hold");
    // 9300 lines of 10^15 each: their sum passes the 64-bit range, which an SQL
    // SUM would refuse with "integer overflow".
    exec(
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) VALUES "
        "(1, 'sale', 1, 10, 0, 0, 0);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9300) "
        "INSERT INTO invoice_items(invoice_id, product_id, title, quantity, unit_price, unit_cost, total_amount) "
        "SELECT 1, NULL, 'x', 1000000000000000, 1000, 1000000000000000, 1000000000000000 FROM n;");
    Json r = report(0, 100);
    // One line alone costs 10^15 x 10^15 / 1000 = 10^27. The total is kept in 128 bits and held at
    // the largest 64-bit value instead of wrapping around.
    EXPECT_EQ(r["invoices"][0]["costAmount"], INT64_MAX);
    // 9300 x 10^15 = 9.3 x 10^18 is just above the 64-bit limit of about 9.22 x 10^18, so the
    // amount and the quantity are capped as well.
    EXPECT_EQ(r["productSales"][0]["amount"], INT64_MAX);
    EXPECT_EQ(r["productSales"][0]["quantity"], INT64_MAX);
}

}  // namespace
}  // namespace velmora

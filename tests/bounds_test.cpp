// The bounds of the books, as the saves keep them: dates the pages can draw,
// ids and invoice numbers within what the pages read exactly, and turnovers
// that every list can still add. A save that would pass one is refused with
// its text and writes nothing.
//
// Cases:
//   SavesRefuseDatesOutsideTheRange        every dated save, both ends
//   NoSaveHandsOutAnIdOrNumberPastTheBound  each table that takes new rows
//   NoSaveTakesATurnoverPastWhatListsAdd    accounts, parties, products
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "database/copy.hpp"
#include "ledger/ledger.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ledger::MAX_ID;
using ledger::MAX_TIME;
using ledger::MIN_TIME;

constexpr std::int64_t kMaxAmount = ledger::MAX_AMOUNT;
constexpr std::string_view kDateOutOfRange = "error: تاریخ نامعتبر است";
constexpr std::string_view kBooksFull = "error: دفتر به بیشترین شمار ردیف رسیده است و ردیف تازهای نمیپذیرد";

class BoundsTest : public testing::CoreTest {
protected:
    void SetUp() override {
        now = unix_now();
        // Customer 1; product 1 counted with stock 10; an unpaid expense 1 and a pending cheque 1.
        exec(
            "INSERT INTO parties(id, name, created_at) VALUES (1, 'مشتری', 0);"
            "INSERT INTO products(id, name, unit, sale_price, buy_price, track_stock, created_at, code, own_buy_price) "
            "VALUES (1, 'چای', 'بسته', 100, 60, 1, 0, 'T1', 60);"
            "INSERT INTO stock_movements(product_id, quantity, kind, note, at) VALUES (1, 10000, 'adjust', '', 0);"
            "INSERT INTO transactions(id, kind, at, amount, category_id, paid, created_at) "
            "VALUES (1, 'expense', 0, 5, 1, 0, 0);"
            "INSERT INTO cheques(id, kind, party_id, amount, due_at, created_at) VALUES (1, 'received', 1, 7, 0, 0);");
    }

    std::string save(std::string_view command, Json input) {
        return call(command, Json{{"input", std::move(input)}}.dump());
    }
    std::string sale(std::int64_t at, std::int64_t quantity = 1000) {
        return save("save_invoice", {{"kind", "sale"},
                                     {"partyId", 1},
                                     {"at", at},
                                     {"items", {{{"productId", 1}, {"quantity", quantity}, {"unitPrice", 100}}}}});
    }
    std::string income(std::int64_t amount, std::int64_t at) {
        return save("save_transaction", {{"kind", "income"}, {"amount", amount}, {"accountId", 1}, {"at", at}});
    }
    std::string count_rows() {
        return scalar(
            "SELECT (SELECT COUNT(*) FROM accounts) || ',' || (SELECT COUNT(*) FROM categories) || ',' || "
            "(SELECT COUNT(*) FROM parties) || ',' || (SELECT COUNT(*) FROM products) || ',' || "
            "(SELECT COUNT(*) FROM invoices) || ',' || (SELECT COUNT(*) FROM invoice_items) || ',' || "
            "(SELECT COUNT(*) FROM stock_movements) || ',' || (SELECT COUNT(*) FROM cheques) || ',' || "
            "(SELECT COUNT(*) FROM transactions)");
    }

    std::int64_t now = 0;
};

TEST_F(BoundsTest, SavesRefuseDatesOutsideTheRange) {
    struct Case {
        std::string name;
        std::function<std::string(std::int64_t)> save;
    };
    const Case cases[] = {
        {"invoice", [&](std::int64_t at) { return sale(at); }},
        {"income", [&](std::int64_t at) { return income(1, at); }},
        {"unpaid expense",
         [&](std::int64_t at) {
             return save("save_transaction",
                         {{"kind", "expense"}, {"amount", 1}, {"categoryId", 1}, {"paid", false}, {"at", at}});
         }},
        {"monthly series",
         [&](std::int64_t at) {
             return call(
                 "add_monthly_expenses",
                 Json{{"input", {{"kind", "expense"}, {"amount", 1}, {"categoryId", 1}, {"paid", false}, {"at", at}}},
                      {"dates", {at}}}
                     .dump());
         }},
        {"cheque due date",
         [&](std::int64_t at) {
             return save("save_cheque", {{"kind", "received"}, {"partyId", 1}, {"amount", 1}, {"dueAt", at}});
         }},
        {"paying an expense",
         [&](std::int64_t at) { return call("pay_expense", Json{{"id", 1}, {"accountId", 1}, {"at", at}}.dump()); }},
        {"clearing a cheque",
         [&](std::int64_t at) { return call("clear_cheque", Json{{"id", 1}, {"accountId", 1}, {"at", at}}.dump()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = count_rows();
        // The value the pages were once sent: milliseconds of the year 1.
        EXPECT_EQ(c.save(-62'135'596'800'000), kDateOutOfRange);
        EXPECT_EQ(c.save(MIN_TIME - 1), kDateOutOfRange);
        EXPECT_EQ(count_rows(), before);
        EXPECT_EQ(scalar("SELECT paid FROM transactions WHERE id=1"), "0");
        EXPECT_EQ(scalar("SELECT status FROM cheques WHERE id=1"), "pending");
    }
    // Dates that may lie ahead stop at the last the pages draw.
    EXPECT_EQ(save("save_cheque", {{"kind", "received"}, {"partyId", 1}, {"amount", 1}, {"dueAt", MAX_TIME + 1}}),
              kDateOutOfRange);
    EXPECT_EQ(save("save_cheque", {{"kind", "received"}, {"partyId", 1}, {"amount", 1}, {"dueAt", MAX_TIME}}), "2");
    // The first day of the range is a date like any other.
    EXPECT_EQ(income(1, MIN_TIME), "2");
    EXPECT_THAT(sale(MIN_TIME), ::testing::Not(::testing::StartsWith("error")));
}

// A shop whose largest id in a table is MAX_ID (a restored file may hold one)
// gets no row past it: the save is refused and the table stays as it was.
TEST_F(BoundsTest, NoSaveHandsOutAnIdOrNumberPastTheBound) {
    const std::string last = std::to_string(MAX_ID);
    struct Case {
        std::string name;
        std::string plant;  // the row at the bound
        std::string table;  // where it goes again
        std::function<std::string()> save;
    };
    const Case cases[] = {
        {"account", "INSERT INTO accounts(id, name, kind, created_at) VALUES (" + last + ", 'آخر', 'cash', 0)",
         "accounts", [&] { return save("save_account", {{"name", "تازه"}, {"kind", "bank"}}); }},
        {"category", "INSERT INTO categories(id, name, kind) VALUES (" + last + ", 'آخر', 'income')", "categories",
         [&] { return save("save_category", {{"name", "تازه"}, {"kind", "income"}}); }},
        {"party", "INSERT INTO parties(id, name, created_at) VALUES (" + last + ", 'آخر', 0)", "parties",
         [&] { return save("save_party", {{"name", "تازه"}, {"kind", "customer"}}); }},
        {"product", "INSERT INTO products(id, name, created_at, code) VALUES (" + last + ", 'آخر', 0, 'Z')", "products",
         [&] { return save("save_product", {{"name", "تازه"}}); }},
        {"invoice",
         "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, status, created_at) VALUES (" + last +
             ", 'purchase', 1, 0, 0, 0, 'cancelled', 0)",
         "invoices", [&] { return sale(now); }},
        {"invoice number",
         "INSERT INTO invoices(kind, number, at, items_amount, total_amount, status, created_at) VALUES ('sale', " +
             last + ", 0, 0, 0, 'cancelled', 0)",
         "invoices", [&] { return sale(now); }},
        {"invoice line",
         "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, status, created_at) VALUES "
         "(9, 'purchase', 1, 0, 0, 0, 'cancelled', 0); INSERT INTO invoice_items(id, invoice_id, title, quantity, "
         "unit_price, total_amount) VALUES (" +
             last + ", 9, 'x', 1, 0, 0)",
         "invoice_items", [&] { return sale(now); }},
        {"stock movement",
         "INSERT INTO stock_movements(id, product_id, quantity, kind, note, at) VALUES (" + last +
             ", 1, 1, 'adjust', '', 0)",
         "stock_movements", [&] { return call("adjust_product_stock", R"({"productId":1,"stock":3,"note":""})"); }},
        {"cheque",
         "INSERT INTO cheques(id, kind, amount, due_at, status, created_at) VALUES (" + last +
             ", 'issued', 1, 0, 'bounced', 0)",
         "cheques",
         [&] { return save("save_cheque", {{"kind", "received"}, {"partyId", 1}, {"amount", 1}, {"dueAt", now}}); }},
        {"money row",
         "INSERT INTO transactions(id, kind, at, amount, category_id, paid, created_at) VALUES (" + last +
             ", 'expense', 0, 1, 1, 0, 0)",
         "transactions", [&] { return income(1, now); }},
        {"payment of a sale",
         "INSERT INTO transactions(id, kind, at, amount, category_id, paid, created_at) VALUES (" + last +
             ", 'expense', 0, 1, 1, 0, 0)",
         "transactions",
         [&] {
             return save("save_invoice", {{"kind", "sale"},
                                          {"at", now},
                                          {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 100}}}},
                                          {"payments", {{{"accountId", 1}, {"amount", 100}}}}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = count_rows();
        exec(c.plant);
        const std::string planted = count_rows();
        EXPECT_EQ(c.save(), kBooksFull);
        EXPECT_EQ(count_rows(), planted);
        // The planted rows go again: the one at the bound, an invoice numbered
        // at it, the invoice of a planted line.
        exec("DELETE FROM " + c.table + " WHERE id=" + last +
             (c.table == "invoices" ? " OR number=" + last : "; DELETE FROM invoices WHERE id=9"));
        ASSERT_EQ(count_rows(), before);
    }
    // One below the bound, the last id is still handed out.
    exec("INSERT INTO parties(id, name, created_at) VALUES (" + std::to_string(MAX_ID - 1) + ", 'یکی مانده', 0)");
    EXPECT_EQ(save("save_party", {{"name", "آخرین"}, {"kind", "customer"}}), last);
}

TEST_F(BoundsTest, NoSaveTakesATurnoverPastWhatListsAdd) {
    // The cash account with eight incomes of the largest amount: one more fits
    // exactly, and then no further rial.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8) "
        "INSERT INTO transactions(kind, at, amount, account_id, created_at) "
        "SELECT 'income', 0, 1000000000000000, 1, 0 FROM n");
    EXPECT_EQ(income(kMaxAmount, now), "10");
    EXPECT_EQ(income(1, now), "error: جمع گردش حساب «صندوق» بیش از اندازه بزرگ است");
    EXPECT_EQ(save("save_transaction",
                   {{"kind", "transfer"}, {"amount", 1}, {"accountId", 2}, {"toAccountId", 1}, {"at", now}}),
              "error: جمع گردش حساب «صندوق» بیش از اندازه بزرگ است");
    // Money going out turns the account over too, though its balance falls.
    EXPECT_EQ(save("save_transaction",
                   {{"kind", "expense"}, {"amount", 1}, {"accountId", 1}, {"categoryId", 1}, {"at", now}}),
              "error: جمع گردش حساب «صندوق» بیش از اندازه بزرگ است");
    EXPECT_EQ(call("pay_expense", Json{{"id", 1}, {"accountId", 1}, {"at", now}}.dump()),
              "error: جمع گردش حساب «صندوق» بیش از اندازه بزرگ است");
    EXPECT_EQ(scalar("SELECT paid FROM transactions WHERE id=1"), "0");
    // Every list that adds it still answers, with the exact balance.
    EXPECT_THAT(call("list_accounts"), ::testing::HasSubstr("9000000000000000"));
    EXPECT_THAT(call("export_records"), ::testing::Not(::testing::StartsWith("error")));

    // The customer: sales, receipts and pending cheques all count. Its
    // turnover is left 50 short of the bound (the pending cheque is 7).
    leave_books_unchecked("sales are planted without their lines");
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
        "INSERT INTO invoices(kind, number, party_id, at, items_amount, total_amount, created_at) "
        "SELECT 'sale', 100 + i, 1, 0, v, v, 0 FROM "
        "(SELECT i, CASE WHEN i < 9 THEN 1000000000000000 ELSE 1000000000000000 - 57 END AS v FROM n)");
    const std::string over = "error: جمع گردش طرفحساب «مشتری» بیش از اندازه بزرگ است";
    EXPECT_EQ(save("save_cheque", {{"kind", "received"}, {"partyId", 1}, {"amount", 51}, {"dueAt", now}}), over);
    EXPECT_EQ(
        save("save_transaction", {{"kind", "receipt"}, {"amount", 51}, {"accountId", 2}, {"partyId", 1}, {"at", now}}),
        over);
    EXPECT_EQ(sale(now), over);
    EXPECT_EQ(save("save_party", {{"id", 1}, {"name", "مشتری"}, {"kind", "customer"}, {"openingBalance", -51}}), over);
    EXPECT_THAT(
        save("save_transaction", {{"kind", "receipt"}, {"amount", 50}, {"accountId", 2}, {"partyId", 1}, {"at", now}}),
        ::testing::Not(::testing::StartsWith("error")));
    EXPECT_THAT(call("list_parties"), ::testing::HasSubstr(R"("balance":8999999999999886)"));

    // A product counted back and forth: each count moves its stock by the difference.
    const auto count = [&](std::int64_t stock) {
        return call("adjust_product_stock", Json{{"productId", 1}, {"stock", stock}, {"note", ""}}.dump());
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(count(kMaxAmount), "null");
        ASSERT_EQ(count(0), "null");
    }
    EXPECT_EQ(count(kMaxAmount), "null");  // 9 x 10^15 moved in all
    EXPECT_EQ(count(0), "error: جمع گردش کالای «چای» بیش از اندازه بزرگ است");
    EXPECT_EQ(scalar("SELECT SUM(quantity) FROM stock_movements WHERE product_id=1"), "1000000000000000");
}

// A save adds to the turnover it summed before without summing again; what
// a later change takes away is found when a save would otherwise be refused,
// and a restore, which brings other books, is never judged by the old ones.
TEST_F(BoundsTest, TurnoversKnownFromEarlierSavesFollowTheBooks) {
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8) "
        "INSERT INTO transactions(kind, at, amount, account_id, created_at) "
        "SELECT 'income', 0, 1000000000000000, 1, 0 FROM n");
    EXPECT_EQ(income(kMaxAmount, now), "10");  // 9 x 10^15: at the bound
    EXPECT_EQ(call("delete_transaction", R"({"id":10,"following":false})"), "null");
    EXPECT_EQ(call("delete_transaction", R"({"id":9,"following":false})"), "null");
    EXPECT_EQ(income(kMaxAmount, now), "9");  // SQLite hands out the largest id plus one
    EXPECT_EQ(income(kMaxAmount, now), "10");
    EXPECT_EQ(income(1, now), "error: جمع گردش حساب «صندوق» بیش از اندازه بزرگ است");

    // Books with the cash account already at the bound, restored over these.
    const auto backup = temp.path() / "full.db";
    {
        auto connection = connect_main();
        ASSERT_TRUE(vacuum_into_new_file(connection, backup));
    }
    exec("DELETE FROM transactions WHERE id >= 2");
    EXPECT_EQ(income(5, now), "2");
    ASSERT_THAT(call("restore_backup", Json{{"source", backup.string()}}.dump()), ::testing::HasSubstr("success"));
    EXPECT_EQ(income(1, now), "error: جمع گردش حساب «صندوق» بیش از اندازه بزرگ است");
}

}  // namespace
}  // namespace velmora

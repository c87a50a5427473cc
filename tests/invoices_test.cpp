// Sale and purchase invoices: saving, cancellation, lists and detail.
#include <csignal>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/clock.hpp"
#include "ledger/invoices.hpp"
#include "ledger/ledger.hpp"
#include "support/fixture.hpp"

// Exercises the invoice ledger from the outside and reads the result back with SQL. Saving an
// invoice writes its lines, its stock movements and its payments together; cancelling removes the
// movements and payments but keeps the invoice, its number and its lines. Most tests go through
// the JSON calls, while a few call the ledger directly to choose the current time or the
// connection. Stock and balances are worked out from the rows, so the tests check them after each
// change. The later tests make single statements fail, race two writers and kill a writer process,
// to show that an invoice is stored whole or not at all.
extern char** environ;

namespace velmora {
namespace {

using ::testing::HasSubstr;

// Gives each test the same small shop. Quantities are whole numbers of thousandths, so 10000 is 10
// units, and a product's stock is the sum of its movements rather than a stored figure.
class InvoicesTest : public testing::CoreTest {
protected:
    void SetUp() override {
        // Customer 1, supplier 2; products 1 and 2 counted with stock 10 and 5, product 3 a service.
        exec(
            "INSERT INTO parties(id, name, kind, created_at) VALUES (1, 'مشتری', 'customer', 0), "
            "(2, 'تأمین', 'supplier', 0);"
            "INSERT INTO products(id, name, unit, sale_price, buy_price, track_stock, created_at, code, own_buy_price) "
            "VALUES (1, 'چای', 'بسته', 100, 60, 1, 0, 'T1', 60), (2, 'قند', 'کیلوگرم', 50, 30, 1, 0, 'Q2', 30), "
            "(3, 'نصب', 'عدد', 200, 0, 0, 0, 'S3', 0);"
            "INSERT INTO stock_movements(product_id, quantity, kind, note, at) VALUES "
            "(1, 10000, 'adjust', '', 0), (2, 5000, 'adjust', '', 0);");
        // Read once, so that the dates a test builds from it keep fixed distances from each other.
        now = unix_now();
    }
    // Fills in a date slightly in the past unless the test gives one, which keeps the rule on
    // future dates out of the way. The answer is the new invoice's id as text, or "error: " and
    // the message; some tests paste that id straight into SQL.
    std::string save(Json input) {
        if (!input.contains("at")) input["at"] = now - 100;
        return call("save_invoice", Json{{"input", input}}.dump());
    }
    std::string cancel(std::int64_t id) { return call("cancel_invoice", Json{{"id", id}}.dump()); }
    std::string stock(int product) {
        // SUM over no rows is NULL, so COALESCE makes a product without movements read as 0.
        return scalar("SELECT COALESCE(SUM(quantity), 0) FROM stock_movements WHERE product_id=" +
                      std::to_string(product));
    }
    // Any table name other than "parties" is taken to mean an account. A failure comes back as its
    // message, so a mismatch in a test shows the reason.
    std::string balance(const char* table, int id) {
        auto connection = connect_main();
        auto value = std::string(table) == "parties" ? ledger::party_balance(connection, id)
                                                     : ledger::account_balance(connection, id);
        return value ? std::to_string(*value) : value.error();
    }
    std::int64_t now = 0;
};

TEST_F(InvoicesTest, ASaleWithDiscountAndSplitPayments) {
    // 1.5 x 100 = 150, 2 x 50 = 100, a typed line 1 x 99.9 -> (1000 x 99 + 500) / 1000 = 99: items 349.
    Json input = {{"kind", "sale"},
                  {"partyId", 1},
                  {"items",
                   {{{"productId", 1}, {"title", "ignored"}, {"quantity", 1500}, {"unitPrice", 100}},
                    {{"productId", 2}, {"quantity", 2000}, {"unitPrice", 50}},
                    {{"title", "  کرایه  "}, {"quantity", 1000}, {"unitPrice", 99}}}},
                  {"discountAmount", 49},
                  {"payments", {{{"accountId", 1}, {"amount", 200}}, {{"accountId", 2}, {"amount", 50}}}},
                  {"note", " یادداشت "}};
    // The discount comes off the sum of the lines: 349 - 49 = 300. The first line's typed title is
    // dropped for the product's name, while the line without a product keeps its own title,
    // trimmed.
    EXPECT_EQ(save(input), "1");
    EXPECT_EQ(scalar("SELECT kind || number || '|' || items_amount || '|' || discount_amount || '|' || total_amount "
                     "|| '|' || note || '|' || status FROM invoices"),
              "sale1|349|49|300|یادداشت|active");
    // quote() turns a missing product id into the text NULL. Without it the whole concatenation
    // would be NULL for the typed line, and group_concat would skip that line silently.
    EXPECT_EQ(scalar("SELECT group_concat(quote(product_id) || ':' || title || ':' || unit || ':' || code || ':' || "
                     "unit_cost || ':' || total_amount, ',') FROM invoice_items"),
              "1:چای:بسته:T1:60:150,2:قند:کیلوگرم:Q2:30:100,NULL:کرایه:::0:99");
    // 10000 - 1500 leaves 8500 and 5000 - 2000 leaves 3000; the typed line has no product and
    // moves nothing.
    EXPECT_EQ(stock(1), "8500");
    EXPECT_EQ(stock(2), "3000");
    // Each payment becomes a receipt of its own, carrying the invoice's party, so one invoice can
    // be paid into several accounts.
    EXPECT_EQ(scalar("SELECT group_concat(kind || ':' || amount || ':' || account_id || ':' || party_id || ':' || "
                     "invoice_id || ':' || title) FROM transactions"),
              "receipt:200:1:1:1:,receipt:50:2:1:1:");
    EXPECT_EQ(balance("parties", 1), "50");  // 300 owed, 250 paid
    EXPECT_EQ(balance("accounts", 1), "200");
    EXPECT_EQ(balance("accounts", 2), "50");
}

TEST_F(InvoicesTest, RulesRunInOrderAndLeaveNothingBehind) {
    // Wraps the fields of one line in a list, because items is a list even when it holds a single
    // line.
    auto line = [](Json fields) { return Json::array({fields}); };
    struct Case {
        Json input;
        std::string answer;
    };
    // The early cases break several rules at once, so the message tells which rule runs first: a
    // wrong kind beats a future date, which beats an empty list, and an unknown party beats a zero
    // quantity. Amounts stop at 10^15. In the case with two lines the first alone reaches
    // 1000000000000000, because 10^15 x 1000 / 1000 is 10^15, and the second adds 1 to the sum.
    const Case cases[] = {
        {{{"kind", "Sale"}, {"at", now + 999999}, {"items", Json::array()}}, "نوع فاکتور نامعتبر است"},
        {{{"kind", "sale"}, {"at", now + 86400}, {"items", Json::array()}}, "تاریخ نمیتواند در آینده باشد"},
        {{{"kind", "sale"}, {"items", Json::array()}}, "دستکم یک قلم به فاکتور اضافه کنید"},
        {{{"kind", "sale"}, {"partyId", 9}, {"items", line({{"quantity", 0}, {"unitPrice", 1}})}}, "طرفحساب پیدا نشد"},
        {{{"kind", "sale"}, {"items", line({{"quantity", 0}, {"unitPrice", -1}})}}, "تعداد را وارد کنید"},
        {{{"kind", "sale"}, {"items", line({{"quantity", 1000000000000001}, {"unitPrice", 1}})}},
         "تعداد بیش از اندازه بزرگ است"},
        {{{"kind", "sale"}, {"items", line({{"quantity", 1}, {"unitPrice", -1}})}}, "قیمت نمیتواند منفی باشد"},
        {{{"kind", "sale"}, {"items", line({{"quantity", 1}, {"unitPrice", 1000000000000001}})}},
         "قیمت بیش از اندازه بزرگ است"},
        {{{"kind", "sale"}, {"items", line({{"productId", 77}, {"quantity", 1}, {"unitPrice", 1}})}}, "کالا پیدا نشد"},
        {{{"kind", "sale"}, {"items", line({{"title", " "}, {"quantity", 1}, {"unitPrice", 1}})}},
         "شرح قلم را وارد کنید"},
        {{{"kind", "sale"},
          {"items",
           {{{"title", "a"}, {"quantity", 1000000000000000}, {"unitPrice", 1000}},
            {{"title", "b"}, {"quantity", 1000}, {"unitPrice", 1}}}}},
         "جمع فاکتور بیش از اندازه بزرگ است"},
        {{{"kind", "sale"},
          {"discountAmount", -1},
          {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "تخفیف نمیتواند منفی باشد"},
        {{{"kind", "sale"},
          {"discountAmount", 6},
          {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "تخفیف بیشتر از جمع فاکتور است"},
        {{{"kind", "sale"},
          {"payments", {{{"accountId", 1}, {"amount", 0}}}},
          {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "مبلغ پرداخت را وارد کنید"},
        {{{"kind", "sale"},
          {"payments", {{{"accountId", 8}, {"amount", 5}}}},
          {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "حساب پیدا نشد"},
        {{{"kind", "sale"},
          {"payments", {{{"accountId", 1}, {"amount", 3}}, {{"accountId", 1}, {"amount", 3}}}},
          {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "مبلغ پرداختی بیشتر از مبلغ فاکتور است"},
        {{{"kind", "sale"},
          {"payments", {{{"accountId", 1}, {"amount", 4}}}},
          {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "برای فروش نسیه، مشتری را انتخاب کنید"},
        {{{"kind", "purchase"}, {"items", line({{"title", "a"}, {"quantity", 1000}, {"unitPrice", 5}})}},
         "برای خرید نسیه، تأمینکننده را انتخاب کنید"},
        {{{"kind", "sale"},
          {"partyId", 1},
          {"items",
           {{{"productId", 2}, {"quantity", 3000}, {"unitPrice", 1}},
            {{"productId", 1}, {"quantity", 10001}, {"unitPrice", 1}},
            {{"productId", 2}, {"quantity", 2500}, {"unitPrice", 1}}}}},
         "موجودی «چای» کافی نیست (موجودی: 10)"},
        {{{"kind", "sale"},
          {"partyId", 1},
          {"items",
           {{{"productId", 2}, {"quantity", 3000}, {"unitPrice", 1}},
            {{"productId", 2}, {"quantity", 2500}, {"unitPrice", 1}}}}},
         "موجودی «قند» کافی نیست (موجودی: 5)"},
    };
    // The last cases show that amounts are added up before they are compared. Payments of 3 and 3
    // exceed a total of 5, and 3000 and 2500 of product 2 exceed its 5000 although each line would
    // fit alone. When products 1 and 2 are both short, product 1 is the one named, even though
    // product 2 has the first line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save(c.input), "error: " + c.answer);
    }
    // The four counts are added, so a stray row in any of these tables would show up in one
    // number.
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM invoices) + (SELECT count(*) FROM invoice_items) + "
                     "(SELECT count(*) FROM transactions) + (SELECT count(*) FROM stock_movements)"),
              "2");  // only the two opening counts
    // Missing required keys are reported in field order.
    EXPECT_THAT(call("save_invoice", R"({"input":{"items":[]}})"), HasSubstr("missing field `kind`"));
    EXPECT_THAT(call("save_invoice", R"({"input":{"kind":"sale","at":1,"items":[{"unitPrice":1}]}})"),
                HasSubstr("missing field `quantity`"));
    EXPECT_THAT(call("save_invoice", R"({"input":{"kind":"sale","at":1,"items":[],"payments":[{"amount":1}]}})"),
                HasSubstr("missing field `accountId`"));
    // A record may come as an array of its values in field order; a key given twice is refused.
    EXPECT_EQ(call("save_invoice",
                   Json{{"input", {"sale", nullptr, now - 100, {{nullptr, "x", 1000, 7}}, 0, {{1, 7}}}}}.dump()),
              "1");
    // Written as raw text because a Json object cannot hold the same key twice.
    EXPECT_THAT(call("save_invoice", R"({"input":{"kind":"sale","kind":"sale","at":1,"items":[]}})"),
                HasSubstr("duplicate key"));
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), "1");
}

TEST_F(InvoicesTest, LineAmountsRoundHalfUpAndServicesMoveNoStock) {
    // The amount is (quantity x price + 500) / 1000, rounded down: 4500 + 500 gives 5, 499 + 500
    // gives 0, and 500 + 500 gives 1.
    EXPECT_EQ(ledger::line_amount(1500, 3), 5);
    EXPECT_EQ(ledger::line_amount(1, 499), 0);
    EXPECT_EQ(ledger::line_amount(1, 500), 1);
    // The true result, 10^27, does not fit in 64 bits; it is held at the largest value instead of
    // wrapping round to a wrong amount.
    EXPECT_EQ(ledger::line_amount(1000000000000000, 1000000000000000), INT64_MAX);
    // Product 3 is not counted, so selling 99 of it needs no stock. The second line rounds to 0,
    // which leaves a total of 99 for the payment to cover.
    EXPECT_EQ(save({{"kind", "sale"},
                    {"items",
                     {{{"productId", 3}, {"quantity", 99000}, {"unitPrice", 1}},
                      {{"title", "x"}, {"quantity", 1}, {"unitPrice", 499}}}},
                    {"payments", {{{"accountId", 1}, {"amount", 99}}}}}),
              "1");  // a walk-in sale paid in full, a service beyond any stock
    EXPECT_EQ(scalar("SELECT count(*) FROM stock_movements WHERE invoice_id IS NOT NULL"), "0");
    EXPECT_EQ(scalar("SELECT group_concat(total_amount) FROM invoice_items"), "99,0");
}

TEST_F(InvoicesTest, PurchaseCostsAreScaledByTheDiscount) {
    // Each unit cost is the price times total / items sum, rounded half up. The lines add up to
    // 10, so a discount of 1 gives 5 x 9 / 10 = 4.5, stored as 5, and a discount of 3 gives 5 x 7
    // / 10 = 3.5, stored as 4. The price on the line stays 5.
    const std::pair<int, const char*> cases[] = {{0, "5,5"}, {1, "5,5"}, {3, "4,4"}};
    for (auto [discount, costs] : cases) {
        SCOPED_TRACE(discount);
        std::string id = save({{"kind", "purchase"},
                               {"partyId", 2},
                               {"discountAmount", discount},
                               {"items",
                                {{{"productId", 3}, {"quantity", 1000}, {"unitPrice", 5}},
                                 {{"title", "x"}, {"quantity", 1000}, {"unitPrice", 5}}}}});
        EXPECT_EQ(scalar("SELECT group_concat(unit_cost) || '|' || group_concat(unit_price) FROM invoice_items "
                         "WHERE invoice_id=" +
                         id),
                  std::string(costs) + "|5,5");
    }
    // The arguments are the unit price, the total after discount and the sum before it: 10^15 x 1
    // / 10^15 = 1.
    EXPECT_EQ(ledger::discounted_unit_cost(1000000000000000, 1, 1000000000000000), 1);
    // A purchase of a service still sets its buy price.
    EXPECT_EQ(scalar("SELECT buy_price FROM products WHERE id=3"), "4");
}

TEST_F(InvoicesTest, BuyPriceFollowsTheNewestPurchaseAndIsHandedBackOnCancel) {
    auto purchase = [&](std::int64_t at, int price) {
        return save({{"kind", "purchase"},
                     {"partyId", 2},
                     {"at", at},
                     {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", price}}}}});
    };
    // Shows both prices at once: buy_price follows purchases, while own_buy_price holds the
    // product's own price to return to and is left alone by them.
    auto buy = [&] { return scalar("SELECT buy_price || '/' || own_buy_price FROM products WHERE id=1"); };
    EXPECT_EQ(purchase(now - 500, 70), "1");  // A
    EXPECT_EQ(buy(), "70/60");
    EXPECT_EQ(purchase(now - 400, 80), "2");  // B
    EXPECT_EQ(buy(), "80/60");
    EXPECT_EQ(purchase(now - 900, 99), "3");  // back-dated: no change
    EXPECT_EQ(buy(), "80/60");
    // Cancelled before the other two, so that the purchase at 99 is no longer there to fall back
    // on when B and then A are cancelled.
    EXPECT_EQ(cancel(3), "null");
    EXPECT_EQ(cancel(2), "null");  // B: A's cost comes back
    EXPECT_EQ(buy(), "70/60");
    EXPECT_EQ(cancel(1), "null");  // A: the product's own buy price
    EXPECT_EQ(buy(), "60/60");

    // A price typed in the product form after the purchase is left alone.
    EXPECT_EQ(purchase(now - 300, 90), "4");
    // The form's price changes both columns. Since buy_price is now 95 and no longer the 90 that
    // purchase 4 set, cancelling that purchase has nothing to hand back.
    exec("UPDATE products SET buy_price=95, own_buy_price=95 WHERE id=1");
    EXPECT_EQ(cancel(4), "null");
    EXPECT_EQ(buy(), "95/95");
}

TEST_F(InvoicesTest, CancellationUndoesExactlyTheInvoice) {
    EXPECT_EQ(save({{"kind", "sale"},
                    {"partyId", 1},
                    {"items", {{{"productId", 1}, {"quantity", 2000}, {"unitPrice", 100}}}},
                    {"payments", {{{"accountId", 2}, {"amount", 150}}}}}),
              "1");
    // The sale comes to 200 with 150 paid, so before the cancellation the customer owes 50 and
    // account 2 holds 150. All of these return to their starting values below.
    EXPECT_EQ(stock(1), "8000");
    EXPECT_EQ(cancel(1), "null");
    EXPECT_EQ(stock(1), "10000");
    EXPECT_EQ(balance("accounts", 2), "0");
    EXPECT_EQ(balance("parties", 1), "0");
    EXPECT_EQ(scalar("SELECT status || '|' || (cancelled_at > 0) || '|' || number FROM invoices"), "cancelled|1|1");
    // The lines survive the cancellation, so the invoice can still be shown in full.
    EXPECT_EQ(scalar("SELECT count(*) FROM invoice_items"), "1");
    EXPECT_EQ(cancel(1), "error: این فاکتور قبلاً باطل شده است");
    EXPECT_EQ(cancel(42), "error: فاکتور پیدا نشد");
    // Numbers are never given twice, cancelled ones included.
    EXPECT_EQ(
        save({{"kind", "sale"}, {"partyId", 1}, {"items", {{{"title", "x"}, {"quantity", 1000}, {"unitPrice", 1}}}}}),
        "2");
    // Ids run across both kinds but numbers run per kind: this purchase has id 3 and number 1,
    // after sales 1 and 2.
    EXPECT_EQ(save({{"kind", "purchase"},
                    {"partyId", 2},
                    {"items", {{{"title", "x"}, {"quantity", 1000}, {"unitPrice", 1}}}}}),
              "3");
    EXPECT_EQ(scalar("SELECT group_concat(kind || number) FROM (SELECT * FROM invoices ORDER BY id)"),
              "sale1,sale2,purchase1");
}

TEST_F(InvoicesTest, CancellationIsRefusedForDeletedReferencesAndSoldPurchases) {
    EXPECT_EQ(save({{"kind", "sale"},
                    {"partyId", 1},
                    {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 100}}}},
                    {"payments", {{{"accountId", 2}, {"amount", 100}}}}}),
              "1");
    exec("UPDATE accounts SET active=0 WHERE id=2");
    EXPECT_EQ(cancel(1), "error: حساب این ردیف حذف شده است؛ تغییر آن موجودی حساب حذفشده را عوض میکند");
    // The account is restored in the same step that deletes the party, so each refusal has a
    // single cause.
    exec("UPDATE accounts SET active=1 WHERE id=2; UPDATE parties SET active=0 WHERE id=1");
    EXPECT_EQ(cancel(1), "error: طرفحساب این ردیف حذف شده است؛ تغییر آن مانده طرفحساب حذفشده را عوض میکند");
    exec("UPDATE parties SET active=1 WHERE id=1");

    // A purchase of 2 units of which 1.5 were sold since (stock started at 5, 5 sold first).
    EXPECT_EQ(
        save({{"kind", "sale"}, {"partyId", 1}, {"items", {{{"productId", 2}, {"quantity", 5000}, {"unitPrice", 1}}}}}),
        "2");
    EXPECT_EQ(save({{"kind", "purchase"},
                    {"partyId", 2},
                    {"items", {{{"productId", 2}, {"quantity", 2000}, {"unitPrice", 1}}}}}),
              "3");
    EXPECT_EQ(
        save({{"kind", "sale"}, {"partyId", 1}, {"items", {{{"productId", 2}, {"quantity", 1500}, {"unitPrice", 1}}}}}),
        "4");
    // The stock went 5 - 5 + 2 - 1.5 = 0.5, and taking back the 2 bought would make it negative.
    // The message gives quantities in units, not in thousandths.
    EXPECT_EQ(cancel(3),
              "error: موجودی «قند» (0.5) کمتر از مقدار این خرید (2) است — بخشی از آن فروخته یا در شمارش کم "
              "شده است؛ ابتدا آن فروش را باطل یا موجودی را اصلاح کنید");
    // Undoing the sale of 1.5 brings the stock back to 2, which is what the advice in the message
    // above asks for.
    EXPECT_EQ(cancel(4), "null");
    EXPECT_EQ(cancel(3), "null");  // stock 2 equals the quantity: passes
    EXPECT_EQ(stock(2), "0");
}

TEST_F(InvoicesTest, ListsAreHalfOpenNewestFirstAndCapped) {
    leave_books_unchecked("invoices without lines, numbered out of turn, for the edges of the lists");
    // Invoices 2 and 3 share the date 200 to test the tie, and invoice 4 sits exactly on 300 to
    // test the upper edge. Invoice 1 has five lines and two payments, for the counts and texts
    // below.
    exec(
        "INSERT INTO invoices(id, kind, number, party_id, at, items_amount, total_amount, note, created_at) VALUES "
        "(1, 'sale', 1, 1, 100, 10, 10, '', 0), (2, 'sale', 2, NULL, 200, 10, 10, '', 0), "
        "(3, 'purchase', 1, 2, 200, 10, 10, 'n', 0), (4, 'sale', 3, 1, 300, 10, 10, '', 0);"
        "INSERT INTO invoice_items(invoice_id, product_id, title, quantity, unit_price, total_amount, code) VALUES "
        "(1, 1, 'a', 1, 1, 1, 'T1'), (1, NULL, 'b', 1, 1, 1, ''), (1, 2, 'c', 1, 1, 1, 'Q2'), (1, 2, 'd', 1, 1, 1, "
        "'Q2'),"
        "(1, 3, 'e', 1, 1, 1, 'S3');"
        "INSERT INTO transactions(kind, at, amount, account_id, party_id, invoice_id, created_at) VALUES "
        "('receipt', 100, 4, 1, 1, 1, 0), ('receipt', 100, 3, 2, 1, 1, 0);");
    // Runs the list call and keeps the ids in the order returned, since the order is part of what
    // is tested.
    auto ids = [&](const char* args) {
        std::vector<std::int64_t> out;
        for (const Json& row : Json::parse(call("list_invoices", args))) out.push_back(row["id"]);
        return out;
    };
    // Invoice 4, dated 300, is outside a range that ends at 300, and of the two dated 200 the
    // higher id comes first. With the end at 301 below, it is included.
    EXPECT_THAT(ids(R"({"from":100,"to":300})"), ::testing::ElementsAre(3, 2, 1));
    EXPECT_THAT(ids(R"({"kind":"sale","partyId":null,"from":100,"to":301})"), ::testing::ElementsAre(4, 2, 1));
    EXPECT_THAT(ids(R"({"partyId":1,"from":0,"to":1000})"), ::testing::ElementsAre(4, 1));
    // An unknown kind matches nothing and gives an empty list, not an error.
    EXPECT_THAT(ids(R"({"kind":"other","from":0,"to":1000})"), ::testing::ElementsAre());
    Json first = Json::parse(call("list_invoices", R"({"from":100,"to":101})"))[0];
    // The payments 4 and 3 give 7 although there are five lines, so they are not multiplied by the
    // number of lines. The summary stops after three titles while the search text holds every
    // title with its code; the double space after b is the gap left by its empty code.
    EXPECT_EQ(first.dump(),
              R"({"id":1,"kind":"sale","number":1,"at":100,"partyId":1,"partyName":"مشتری","itemsAmount":10,)"
              R"("discountAmount":0,"totalAmount":10,"paidAmount":7,"status":"active","note":"","itemCount":5,)"
              R"("summary":"a، b، c","searchText":"a T1 b  c Q2 d Q2 e S3"})");
    Json walk_in = Json::parse(call("list_invoices", R"({"kind":"sale","from":200,"to":201})"))[0];
    // An invoice without a party has null for the name, whereas texts built from its lines are
    // empty strings when it has none.
    EXPECT_EQ(walk_in["partyName"], nullptr);
    EXPECT_EQ(walk_in["summary"], "");
    EXPECT_EQ(walk_in["searchText"], "");

    // Adds 2500 invoices numbered 101 to 2600, each a second later than the one before, which is
    // 500 more than the list returns.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO invoices(kind, number, at, items_amount, total_amount, created_at) "
        "SELECT 'sale', 100 + i, 10000 + i, 0, 0, 0 FROM n");
    Json capped = Json::parse(call("list_invoices", R"({"from":10000,"to":20000})"));
    ASSERT_EQ(capped.size(), 2000u);
    EXPECT_EQ(capped[0]["number"], 2600);
    // The cap drops the oldest rows: counting down 1999 steps from 2600 ends at 601.
    EXPECT_EQ(capped[1999]["number"], 601);
}

TEST_F(InvoicesTest, DetailCarriesPartyLinesAndPayments) {
    EXPECT_EQ(save({{"kind", "sale"},
                    {"partyId", 1},
                    {"items",
                     {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 100}},
                      {{"title", "دستی"}, {"quantity", 2000}, {"unitPrice", 5}}}},
                    {"payments", {{{"accountId", 2}, {"amount", 60}}, {{"accountId", 1}, {"amount", 50}}}}}),
              "1");
    // These changes come after the save, so the detail below shows contact data read from the
    // party as it is now, and a deleted party is still shown.
    exec("UPDATE parties SET phone='0912', address='تهران', active=0 WHERE id=1");
    Json detail = Json::parse(call("get_invoice", R"({"id":1})"));
    EXPECT_EQ(detail["partyName"], "مشتری");
    EXPECT_EQ(detail["partyPhone"], "0912");
    EXPECT_EQ(detail["partyAddress"], "تهران");
    // The two lines come to 100 + 10 and the payments to 60 + 50, so the sale is settled exactly.
    EXPECT_EQ(detail["paidAmount"], 110);
    EXPECT_EQ(
        detail["items"].dump(),
        R"([{"id":1,"productId":1,"code":"T1","title":"چای","unit":"بسته","quantity":1000,"unitPrice":100,"totalAmount":100},)"
        R"({"id":2,"productId":null,"code":"","title":"دستی","unit":"","quantity":2000,"unitPrice":5,"totalAmount":10}])");
    // Payments keep the order in which they were entered, here account 2 before account 1.
    EXPECT_EQ(
        detail["payments"].dump(),
        R"([{"id":1,"accountId":2,"accountName":"حساب بانکی","amount":60},{"id":2,"accountId":1,"accountName":"صندوق","amount":50}])");
    std::vector<std::string> keys;
    for (auto& [key, value] : detail.items()) keys.push_back(key);
    // The count and the position of one key guard the layout of the answer, so adding or moving a
    // field has to be matched here.
    EXPECT_EQ(keys.size(), 19u);
    EXPECT_EQ(keys[15], "partyPhone");
    EXPECT_EQ(call("get_invoice", R"({"id":9})"), "error: فاکتور پیدا نشد");
}

// Calls the ledger directly because it takes the current time as an argument. With a fixed time of
// 1,000,000, both sides of the 43200 second limit can be tested without depending on the clock.
TEST_F(InvoicesTest, TheFutureGraceIsTwelveHoursToTheSecond) {
    auto connection = connect_main();
    auto at = [&](std::int64_t when) {
        ledger::InvoiceInput input{"sale", 1, when, {{std::nullopt, "x", 1000, 1}}, 0, {}, ""};
        auto saved = ledger::store_invoice(connection, input, 1'000'000);
        return saved ? std::string("ok") : saved.error();
    };
    EXPECT_EQ(at(1'000'000 + 43200), "ok");
    EXPECT_EQ(at(1'000'000 + 43201), "تاریخ نمیتواند در آینده باشد");
    EXPECT_EQ(at(-5), "ok");  // no lower bound
}

TEST_F(InvoicesTest, LateFailuresRollBackTheWholeSaveOrCancel) {
    // A purchase (paid in part) and a sale, both of product 1, the state every case must leave.
    EXPECT_EQ(save({{"kind", "purchase"},
                    {"partyId", 2},
                    {"items", {{{"productId", 1}, {"quantity", 2000}, {"unitPrice", 70}}}},
                    {"payments", {{{"accountId", 1}, {"amount", 40}}}}}),
              "1");
    EXPECT_EQ(save({{"kind", "sale"},
                    {"partyId", 1},
                    {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 100}}}},
                    {"payments", {{{"accountId", 2}, {"amount", 100}}}}}),
              "2");
    // Folds the invoices, the number of lines, the movements, the payments and the buy price into
    // one string, so that a single comparison notices a change in any of them.
    auto state = [&] {
        return scalar(
            "SELECT (SELECT group_concat(id || status) FROM invoices) || '|' || (SELECT count(*) FROM "
            "invoice_items) || '|' || (SELECT group_concat(quantity) FROM stock_movements) || '|' || "
            "(SELECT group_concat(amount) FROM transactions) || '|' || (SELECT buy_price FROM products "
            "WHERE id=1)");
    };
    const std::string before = state();
    EXPECT_EQ(before, "1active,2active|2|10000,5000,2000,-1000|40,100|70");
    // It has the same date as the first purchase but is saved later, so it would set the buy price
    // to 90. That is needed for the case where updating the price fails.
    const Json purchase = {{"kind", "purchase"},
                           {"partyId", 2},
                           {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 90}}}},
                           {"payments", {{{"accountId", 1}, {"amount", 10}}}}};
    struct Case {
        const char* trigger;  // the statement that fails
        bool save;            // a new purchase, else cancelling the purchase
        const char* answer;
    };
    // Every step of a save and of a cancellation gets its turn to fail. The cancellation is
    // otherwise allowed, since product 1 has a stock of 11 and the purchase brought in 2, so it
    // gets as far as the failing statement. A failed price update has a message of its own in both
    // directions.
    const Case cases[] = {
        {"BEFORE INSERT ON invoices", true, "ثبت فاکتور ناموفق بود: boom"},
        {"BEFORE INSERT ON invoice_items", true, "ثبت فاکتور ناموفق بود: boom"},
        {"BEFORE INSERT ON stock_movements", true, "ثبت فاکتور ناموفق بود: boom"},
        {"BEFORE UPDATE OF buy_price ON products", true, "ذخیره قیمت خرید ناموفق بود: boom"},
        {"BEFORE INSERT ON transactions", true, "ثبت فاکتور ناموفق بود: boom"},
        {"BEFORE DELETE ON stock_movements", false, "ابطال فاکتور ناموفق بود: boom"},
        {"BEFORE DELETE ON transactions", false, "ابطال فاکتور ناموفق بود: boom"},
        {"BEFORE UPDATE ON invoices", false, "ابطال فاکتور ناموفق بود: boom"},
        {"BEFORE UPDATE OF buy_price ON products", false, "ذخیره قیمت خرید ناموفق بود: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        // In SQLite, ABORT undoes the failing statement but leaves the transaction and its earlier
        // statements in place. The state can match again only if the ledger itself rolls back the
        // rest.
        exec(std::string("CREATE TRIGGER fail_here ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'boom'); END");
        EXPECT_EQ(c.save ? save(purchase) : cancel(1), std::string("error: ") + c.answer);
        // Dropped in each round because the next case creates a trigger with the same name.
        exec("DROP TRIGGER fail_here");
        EXPECT_EQ(state(), before);
    }
}

TEST_F(InvoicesTest, OnlyAPositiveCostOfTheNewestPurchaseSetsTheBuyPrice) {
    auto buy = [&] { return scalar("SELECT buy_price FROM products WHERE id=1"); };
    // A purchase at price 0 never sets a price.
    EXPECT_EQ(save({{"kind", "purchase"},
                    {"partyId", 2},
                    {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 0}}}}}),
              "1");
    // The product keeps the 60 it started with; a cost of 0 would otherwise wipe out a usable
    // price.
    EXPECT_EQ(buy(), "60");
    // One product on several lines: the last-written line with a cost above 0 wins.
    EXPECT_EQ(save({{"kind", "purchase"},
                    {"partyId", 2},
                    {"items",
                     {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 71}},
                      {{"productId", 1}, {"quantity", 1000}, {"unitPrice", 72}},
                      {{"productId", 1}, {"quantity", 1000}, {"unitPrice", 0}}}}}),
              "2");
    // The lines cost 71, 72 and 0. The last is passed over because of its 0, which leaves 72 as
    // the latest usable cost.
    EXPECT_EQ(buy(), "72");
    // A sale copies the buy price as it stands into its lines' cost.
    EXPECT_EQ(save({{"kind", "sale"},
                    {"partyId", 1},
                    {"items", {{{"productId", 1}, {"quantity", 1000}, {"unitPrice", 100}}}}}),
              "3");
    // The line records the cost of 72, not the selling price of 100, so later changes to the buy
    // price do not alter it.
    EXPECT_EQ(scalar("SELECT unit_cost FROM invoice_items WHERE invoice_id=3"), "72");
}

TEST_F(InvoicesTest, CancelledAndWalkInInvoicesAreListedAndShownWhole) {
    // The total is 50 + 0.5 x 100 = 100 and is paid in full, so the sale is accepted without a
    // party.
    EXPECT_EQ(save({{"kind", "sale"},
                    {"items",
                     {{{"productId", 2}, {"quantity", 1000}, {"unitPrice", 50}},
                      {{"productId", 1}, {"quantity", 500}, {"unitPrice", 100}}}},
                    {"payments", {{{"accountId", 1}, {"amount", 100}}}}}),
              "1");
    exec("UPDATE products SET active=0 WHERE id=2");  // a deleted product does not stop a cancellation
    EXPECT_EQ(cancel(1), "null");
    EXPECT_EQ(stock(2), "5000");
    Json listed = Json::parse(call("list_invoices", Json{{"from", 0}, {"to", now + 86400}}.dump()));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "cancelled");
    // The payments were removed with the cancellation, so nothing counts as paid, while the lines
    // still give the count and the summary in the order they were entered.
    EXPECT_EQ(listed[0]["paidAmount"], 0);
    EXPECT_EQ(listed[0]["itemCount"], 2);
    EXPECT_EQ(listed[0]["summary"], "قند، چای");
    Json detail = Json::parse(call("get_invoice", R"({"id":1})"));
    // Without a party the id and name are null, but phone and address are empty strings; whoever
    // reads the answer has to handle both forms.
    EXPECT_EQ(detail["partyId"], nullptr);
    EXPECT_EQ(detail["partyName"], nullptr);
    EXPECT_EQ(detail["partyPhone"], "");
    EXPECT_EQ(detail["partyAddress"], "");
    EXPECT_EQ(detail["items"].size(), 2u);
    EXPECT_EQ(detail["payments"], Json::array());
}

TEST_F(InvoicesTest, RacingSavesNeverShareANumber) {
    constexpr int kEach = 40;
    // Each thread opens its own connection and writes to its own failure list, so the lists need
    // no lock and are read only after both threads have been joined.
    auto writer = [&](int offset, std::vector<std::string>* failures) {
        auto connection = open_active(database);
        for (int i = 0; i < kEach; ++i) {
            ledger::InvoiceInput input{"sale", 1, now - 10, {{std::nullopt, "x", 1000, 1 + offset}}, 0, {}, ""};
            auto saved = ledger::store_invoice(*connection, input, now);
            if (!saved) failures->push_back(saved.error());
        }
    };
    std::vector<std::string> first, second;
    std::thread a(writer, 0, &first), b(writer, 1, &second);
    a.join();
    b.join();
    // A save may lose the race and fail, but it has to fail with the error for saving. Which saves
    // fail, and how many, is left open.
    for (const auto& failure : first) EXPECT_THAT(failure, ::testing::StartsWith("ثبت فاکتور ناموفق بود: "));
    for (const auto& failure : second) EXPECT_THAT(failure, ::testing::StartsWith("ثبت فاکتور ناموفق بود: "));
    EXPECT_EQ(scalar("SELECT count(*) - count(DISTINCT number) FROM invoices"), "0");
    // Each reported failure must account for exactly one missing invoice: with 3 failures, 77 of
    // the 80 have to be there.
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), std::to_string(2 * kEach - first.size() - second.size()));
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices i WHERE NOT EXISTS (SELECT 1 FROM invoice_items x WHERE "
                     "x.invoice_id=i.id)"),
              "0");
}

TEST_F(InvoicesTest, KillingAWriterMidSaveLeavesWholeInvoicesOnly) {
    // Adds a million units of each product, so that running out of stock does not stop the writer
    // before it is killed.
    exec(
        "INSERT INTO stock_movements(product_id, quantity, kind, note, at) VALUES "
        "(1, 1000000000, 'adjust', '', 0), (2, 1000000000, 'adjust', '', 0)");
    // The fixed seed repeats the same series of delays on each run, though where a kill lands
    // still depends on timing.
    std::mt19937 random(12345);
    // Kept as a string of its own because the argument list below needs a writable pointer that
    // stays valid during the spawn.
    std::string dir = database.data_dir.string();
    // All rounds use the same database, so each new writer has to carry on from what the killed
    // one left behind.
    for (int round = 0; round < 8; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The writer's standard output becomes the pipe, and its first output tells the test that
        // it has started.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(VELMORA_INVOICE_WRITER), dir.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, VELMORA_INVOICE_WRITER, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must close its copy of the write end. Otherwise a writer that died without
        // output would leave the read below waiting for good, instead of returning 0 and failing
        // the test.
        close(out[1]);
        char ready[6] = {};
        ASSERT_GT(read(out[0], ready, 5), 0) << "the writer did not start";
        close(out[0]);
        // Waits between 5 and 124 milliseconds, so that the kills fall at different points of the
        // writer's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 120));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the process is really gone, so the next round does not overlap with it, and
        // collects its exit status.
        waitpid(pid, &status, 0);
        // A writer that ended by itself would mean that nothing was interrupted and the round
        // proved nothing.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    }
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    // Without this, the checks that follow would pass on an empty table.
    EXPECT_NE(scalar("SELECT count(*) FROM invoices"), "0");
    EXPECT_EQ(
        scalar("SELECT count(*) FROM (SELECT kind, number FROM invoices GROUP BY kind, number HAVING count(*) > 1)"),
        "0");
    // Every invoice has its lines, and every active one its movements and payments.
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices i WHERE (SELECT count(*) FROM invoice_items x WHERE "
                     "x.invoice_id=i.id) <> CASE i.kind WHEN 'sale' THEN 3 ELSE 2 END"),
              "0");
    // One line of each invoice moves no stock, hence 2 movements for 3 lines and 1 for 2.
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices i WHERE i.status='active' AND (SELECT count(*) FROM "
                     "stock_movements m WHERE m.invoice_id=i.id) <> CASE i.kind WHEN 'sale' THEN 2 ELSE 1 END"),
              "0");
    // Sales are paid in full and purchases by 100. COALESCE turns missing payments into 0; a NULL
    // would make the comparison NULL and hide the broken invoice from the count.
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices i WHERE i.status='active' AND COALESCE((SELECT sum(amount) FROM "
                     "transactions t WHERE t.invoice_id=i.id), 0) <> CASE i.kind WHEN 'sale' THEN i.total_amount "
                     "ELSE 100 END"),
              "0");
    // A kill in the middle of a cancellation must not leave a cancelled invoice that still holds
    // stock or money.
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices WHERE status='cancelled' AND (EXISTS (SELECT 1 FROM "
                     "stock_movements m WHERE m.invoice_id=invoices.id) OR EXISTS (SELECT 1 FROM transactions t "
                     "WHERE t.invoice_id=invoices.id))"),
              "0");
}

}  // namespace
}  // namespace velmora

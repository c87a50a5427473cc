// Ledger rules and the balance and stock expressions.
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger/ledger.hpp"
#include "support/fixture.hpp"

namespace velmora::ledger {
namespace {

// The extremes of the stored type, where a careless negation, sum or absolute value would
// overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Folds a result into one string, so that a table column can hold either the expected value or the
// exact error text.
std::string outcome(const Result<std::int64_t>& r) { return r ? std::to_string(*r) : r.error(); }
std::string outcome(const Status& r) { return r ? "ok" : r.error(); }

// The two checks differ below one: check_amount accepts 0 and calls a negative value negative,
// while check_required_amount answers 0 and negatives alike with the request to enter the amount.
// Above the bound both say too large. MAX_AMOUNT itself passes.
TEST(LedgerRules, AmountBounds) {
    struct Case {
        std::int64_t value;
        std::string amount;   // check_amount with the label "تخفیف"
        std::string payment;  // check_required_amount with the payment label
    };
    const Case cases[] = {
        {0, "0", "مبلغ پرداخت را وارد کنید"},
        {1, "1", "1"},
        {-1, "تخفیف نمیتواند منفی باشد", "مبلغ پرداخت را وارد کنید"},
        {-5, "تخفیف نمیتواند منفی باشد", "مبلغ پرداخت را وارد کنید"},
        {MAX_AMOUNT, "1000000000000000", "1000000000000000"},
        {MAX_AMOUNT + 1, "تخفیف بیش از اندازه بزرگ است", "مبلغ پرداخت بیش از اندازه بزرگ است"},
        {kMax, "تخفیف بیش از اندازه بزرگ است", "مبلغ پرداخت بیش از اندازه بزرگ است"},
        {kMin, "تخفیف نمیتواند منفی باشد", "مبلغ پرداخت را وارد کنید"},
    };
    for (const Case& c : cases) {
        // Names the failing row by its value, since the cases share the same two expectations.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(outcome(check_amount(c.value, "تخفیف")), c.amount);
        EXPECT_EQ(outcome(check_required_amount(c.value, kPaymentAmountLabel)), c.payment);
    }
}

// The bound is inclusive on both sides: 1000000000000000 and its negative pass, and one step
// further out fails either way.
TEST(LedgerRules, OpeningBalanceBoundIsSymmetricWithoutOverflow) {
    EXPECT_TRUE(within_amount_bound(MAX_AMOUNT));
    EXPECT_TRUE(within_amount_bound(-MAX_AMOUNT));
    EXPECT_FALSE(within_amount_bound(MAX_AMOUNT + 1));
    EXPECT_FALSE(within_amount_bound(-MAX_AMOUNT - 1));
    EXPECT_FALSE(within_amount_bound(kMin));  // std::abs would be undefined here
    EXPECT_FALSE(within_amount_bound(kMax));
}

// Twelve hours are 43200 seconds: with the clock at now, now + 43200 is returned unchanged and now
// + 43201 is refused as future. Dates before 1970 are negative and valid down to MIN_TIME.
TEST(LedgerRules, DatesLieInTheRangeAndAtMostTwelveHoursAhead) {
    const std::int64_t now = 1'700'000'000;
    constexpr std::string_view kFuture = "تاریخ نمیتواند در آینده باشد";
    constexpr std::string_view kOutside = "تاریخ نامعتبر است";
    struct Case {
        std::int64_t at, now;
        std::string answer;
    };
    // The clock kMax - 5 is chosen because adding 43200 to it does not fit in 64 bits. A date past
    // MAX_TIME must get the out-of-range answer there, and also under an ordinary clock, where it
    // would be in the future as well.
    const Case cases[] = {
        {now + 43200, now, std::to_string(now + 43200)},
        {now + 43201, now, std::string(kFuture)},
        {0, now, "0"},
        {-86400, now, "-86400"},
        {MIN_TIME, now, std::to_string(MIN_TIME)},
        {MIN_TIME - 1, now, std::string(kOutside)},
        {kMin, now, std::string(kOutside)},
        {MAX_TIME, MAX_TIME, std::to_string(MAX_TIME)},
        {MAX_TIME + 1, kMax - 5, std::string(kOutside)},  // the range before the clock
        {kMax, kMax - 5, std::string(kOutside)},
        {kMax, now, std::string(kOutside)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(outcome(check_not_future(c.at, c.now)), c.answer);
    }
    // check_date takes no clock, so MAX_TIME passes however far ahead it lies; just the range can
    // refuse it.
    EXPECT_EQ(outcome(check_date(MAX_TIME)), std::to_string(MAX_TIME));
    EXPECT_EQ(outcome(check_date(MAX_TIME + 1)), kOutside);
}

// Quantities are whole thousandths: 1500 reads 1.5. The fraction is padded to three digits before
// its trailing zeros go, so 1005 gives 1.005 and 1050 gives 1.05. For -500 the whole part is 0 and
// carries no sign, so the minus has to be written separately. kMin cannot be negated in its own
// type, yet must print in full.
TEST(LedgerRules, FormatQuantity) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {2000, "2"},
        {0, "0"},
        {1500, "1.5"},
        {1050, "1.05"},
        {1005, "1.005"},
        {1, "0.001"},
        {-500, "-0.5"},
        {-1500, "-1.5"},
        {-1, "-0.001"},
        {-3000, "-3"},
        {-999, "-0.999"},
        {kMin, "-9223372036854775.808"},
        {kMax, "9223372036854775.807"},
    };
    for (auto [quantity, text] : cases) EXPECT_EQ(format_quantity(quantity), text) << quantity;
}

// Accounts 1 and 2 are used below without being inserted, so they come with the fixture's
// database; the other rows are added by each test.
class LedgerQueries : public testing::CoreTest {};

// A deactivated row (party 10) and a missing one (party 77) give the same answer, the text passed
// in by the caller.
TEST_F(LedgerQueries, ActiveRowChecks) {
    exec(
        "INSERT INTO parties(id, name, active, created_at) VALUES (9, 'p', 1, 0), (10, 'gone', 0, 0);"
        "INSERT INTO accounts(id, name, kind, active, created_at) VALUES (5, 'old', 'cash', 0, 0);");
    auto connection = connect_main();
    EXPECT_EQ(outcome(ensure_active_row(connection, ActiveTable::Parties, 9, "طرفحساب پیدا نشد")), "ok");
    EXPECT_EQ(outcome(ensure_active_row(connection, ActiveTable::Parties, 10, "طرفحساب پیدا نشد")), "طرفحساب پیدا نشد");
    EXPECT_EQ(outcome(ensure_active_row(connection, ActiveTable::Parties, 77, "طرفحساب پیدا نشد")), "طرفحساب پیدا نشد");
    EXPECT_EQ(outcome(ensure_active_row(connection, ActiveTable::Products, 1, "کالا پیدا نشد")), "کالا پیدا نشد");

    const std::optional<std::int64_t> absent_then_five[] = {std::nullopt, 5};
    const std::optional<std::int64_t> cash_only[] = {1};
    // The empty entry is skipped and account 5 is found inactive. Party 10 is inactive too, so
    // this also fixes the order: accounts are checked before the party.
    EXPECT_EQ(outcome(ensure_row_refs_active(connection, absent_then_five, 10)), std::string(kRowAccountDeleted));
    EXPECT_EQ(outcome(ensure_row_refs_active(connection, cash_only, 10)), std::string(kRowPartyDeleted));
    EXPECT_EQ(outcome(ensure_row_refs_active(connection, cash_only, 9)), "ok");
    // A row that names no account and no party has nothing to check and passes.
    EXPECT_EQ(outcome(ensure_row_refs_active(connection, {}, std::nullopt)), "ok");

    // With the table gone the query itself fails. The database's own text is then appended to the
    // caller's message, which keeps such a failure apart from a row that is merely missing.
    ASSERT_TRUE(connection.execute_batch("DROP TABLE product_images; DROP TABLE products"));
    EXPECT_EQ(outcome(ensure_active_row(connection, ActiveTable::Products, 1, "کالا پیدا نشد")),
              "کالا پیدا نشد: no such table: products");
}

// The check has to run on the connection it is given: the update is not committed yet, so a
// separate connection would still read account 2 as active.
TEST_F(LedgerQueries, RowChecksSeeTheCallersOwnTransaction) {
    auto connection = connect_main();
    db::Transaction transaction(connection);
    ASSERT_TRUE(transaction.begin());
    ASSERT_TRUE(connection.execute_batch("UPDATE accounts SET active=0 WHERE id=2"));
    EXPECT_EQ(outcome(ensure_active_row(connection, ActiveTable::Accounts, 2, "حساب پیدا نشد")), "حساب پیدا نشد");
}

// A positive balance is what the party owes. Sales and payments to the party raise it; purchases
// and receipts lower it. A pending cheque counts as if the money had already moved.
TEST_F(LedgerQueries, PartyBalanceCountsActiveInvoicesPaidMoneyAndPendingCheques) {
    leave_books_unchecked("bare rows for the expression alone, a hidden party with a balance among them");
    exec(
        "INSERT INTO parties(id, name, opening_balance, active, created_at) VALUES (1, 'c', 1000, 0, 0);"
        "INSERT INTO invoices(kind, number, party_id, at, items_amount, total_amount, status, created_at) VALUES "
        "('sale', 1, 1, 0, 500, 500, 'active', 0), ('sale', 2, 1, 0, 700, 700, 'cancelled', 0);"
        "INSERT INTO cheques(id, kind, party_id, amount, due_at, status, created_at) VALUES "
        "(1, 'received', 1, 100, 0, 'pending', 0), (2, 'received', 1, 300, 0, 'cleared', 0),"
        "(3, 'issued', 1, 400, 0, 'bounced', 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, party_id, cheque_id, paid, created_at) VALUES "
        "('receipt', 0, 200, 1, 1, NULL, 1, 0), ('receipt', 0, 300, 1, 1, 2, 1, 0);");
    auto connection = connect_main();
    // 1000 opening + 500 sale - 100 pending cheque - 200 receipt - 300 receipt = 900. The cleared
    // cheque counts through its receipt alone; taking the cheque as well would subtract 300 twice.
    // The cancelled invoice and the bounced cheque add nothing.
    EXPECT_EQ(outcome(party_balance(connection, 1)), "900");  // a deactivated party keeps its balance

    exec(
        "INSERT INTO parties(id, name, created_at) VALUES (2, 's', 0);"
        "INSERT INTO invoices(kind, number, party_id, at, items_amount, total_amount, created_at) VALUES "
        "('purchase', 1, 2, 0, 800, 800, 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, party_id, created_at) VALUES "
        "('payment', 0, 300, 1, 2, 0);"
        "INSERT INTO cheques(kind, party_id, amount, due_at, created_at) VALUES ('issued', 2, 200, 0, 0);");
    // The mirror case: -800 for the purchase, +300 paid and +200 for the pending issued cheque
    // leave -300, which is owed to the party.
    EXPECT_EQ(outcome(party_balance(connection, 2)), "-300");
    // An unknown party is an error and not a zero balance, so a wrong id cannot pass for a settled
    // party.
    EXPECT_EQ(outcome(party_balance(connection, 3)), "خواندن مانده طرفحساب ناموفق بود: Query returned no rows");
}

// A transfer is one row that touches two accounts: it is subtracted from account_id and added to
// to_account_id. The unpaid expense of 999 names no account and must not show up in any of these
// balances.
TEST_F(LedgerQueries, AccountBalanceCountsPaidRowsAndTransfersIn) {
    exec(
        "INSERT INTO accounts(id, name, kind, created_at) VALUES (3, 'x', 'bank', 0), (4, 'y', 'bank', 0);"
        "INSERT INTO parties(id, name, created_at) VALUES (1, 'p', 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, to_account_id, party_id, paid, created_at) VALUES "
        "('income', 0, 100, 3, NULL, NULL, 1, 0), ('expense', 0, 30, 3, NULL, NULL, 1, 0),"
        "('transfer', 0, 20, 3, 4, NULL, 1, 0), ('transfer', 0, 5, 4, 3, NULL, 1, 0),"
        "('expense', 0, 999, NULL, NULL, NULL, 0, 0), ('receipt', 0, 7, 4, NULL, 1, 1, 0), "
        "('payment', 0, 2, 4, NULL, 1, 1, 0);");
    auto connection = connect_main();
    // 100 income - 30 expense - 20 sent + 5 received back = 55.
    EXPECT_EQ(outcome(account_balance(connection, 3)), "55");
    EXPECT_EQ(outcome(account_balance(connection, 4)), "20");  // 20 in, 5 out, 7 received, 2 paid
    // An existing account without rows has balance 0, whereas the unknown account below is an
    // error.
    EXPECT_EQ(outcome(account_balance(connection, 1)), "0");
    EXPECT_EQ(outcome(account_balance(connection, 99)), "خواندن موجودی حساب ناموفق بود: Query returned no rows");
}

// Movements carry their sign and are kept in thousandths: 2500 - 1000 - 250 = 1250, or 1.25 units.
// Product 1 has no movements and must still give 0, although SQL's sum over no rows is NULL.
TEST_F(LedgerQueries, ProductStockIsTheSumOfItsMovements) {
    exec(
        "INSERT INTO products(id, name, code, created_at) VALUES (1, 'a', '1', 0), (2, 'b', '2', 0);"
        "INSERT INTO stock_movements(product_id, quantity, kind, at) VALUES "
        "(2, 2500, 'adjust', 0), (2, -1000, 'adjust', 0), (2, -250, 'adjust', 0);");
    auto connection = connect_main();
    EXPECT_EQ(outcome(product_stock(connection, 1)), "0");
    EXPECT_EQ(outcome(product_stock(connection, 2)), "1250");
    EXPECT_EQ(outcome(product_stock(connection, 3)), "خواندن موجودی کالا ناموفق بود: Query returned no rows");
}

// The same expressions also serve as a column computed for each outer row. The queries give their
// tables the aliases p, a and pr.
TEST_F(LedgerQueries, ExpressionsSpliceIntoListQueries) {
    exec("INSERT INTO parties(id, name, opening_balance, created_at) VALUES (1, 'a', 5, 0), (2, 'b', -7, 0)");
    // With no invoices, cheques or money rows, each balance is just the opening one. The inner
    // ORDER BY feeds group_concat in id order, which gives 5 before -7.
    EXPECT_EQ(scalar("SELECT group_concat(v) FROM (SELECT " + std::string(PARTY_BALANCE_SQL) +
                     " AS v FROM parties p ORDER BY p.id)"),
              "5,-7");
    EXPECT_EQ(scalar("SELECT sum(" + std::string(ACCOUNT_BALANCE_SQL) + ") FROM accounts a"), "0");
    // There are no products, so the count is 0 whatever the expression computes; this line shows
    // that it parses and resolves inside the query.
    EXPECT_EQ(scalar("SELECT count(" + std::string(PRODUCT_STOCK_SQL) + ") FROM products pr"), "0");
}

}  // namespace
}  // namespace velmora::ledger

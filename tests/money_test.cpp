// Money rows, unpaid expenses and monthly series.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "ledger/ledger.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the money commands as a client would, with JSON text in and text out. A refusal comes
// back as "error: " and the message, so one string comparison covers both success and failure.
class MoneyTest : public testing::CoreTest {
protected:
    void SetUp() override {
        // Read once per test. The commands read the clock themselves, a little later, so a date at
        // the allowed limit from here is still allowed when they check it.
        now = unix_now();
        // Party 2 and account 3 are the deactivated rows that the refusals below name by id.
        // Accounts 1 and 2 and the categories are already in the database.
        exec(
            "INSERT INTO parties(id, name, created_at) VALUES (1, 'علی', 0), (2, 'رفته', 0);"
            "UPDATE parties SET active=0 WHERE id=2;"
            "INSERT INTO accounts(id, name, kind, created_at) VALUES (3, 'بسته', 'bank', 0);"
            "UPDATE accounts SET active=0 WHERE id=3;");
    }
    // Fills in a date just past when the case gives none, so that the date rule stays out of cases
    // about other rules. The input is taken by value, which leaves the caller's object without the
    // added field. A successful save answers with the row's id.
    std::string save(Json input) {
        if (!input.contains("at")) input["at"] = now - 100;
        return call("save_transaction", Json{{"input", input}}.dump());
    }
    // With following set, the later rows of the same monthly series are deleted along with the
    // row.
    std::string remove(std::int64_t id, bool following) {
        return call("delete_transaction", Json{{"id", id}, {"following", following}}.dump());
    }
    // Columns are joined in SQL with ||, which turns the whole result NULL if one part is NULL;
    // callers wrap nullable columns in quote() to get the word NULL instead.
    std::string row(std::string_view id, std::string_view columns) {
        return scalar("SELECT " + std::string(columns) + " FROM transactions WHERE id=" + std::string(id));
    }
    std::int64_t now = 0;
};

// Many inputs break more than one rule, so the table also fixes which answer comes first. Changing
// the order of the checks changes these messages.
TEST_F(MoneyTest, SavingChecksAmountKindAndTheRulesOfEachKind) {
    struct Case {
        Json input;
        std::string answer;
    };
    // The first case has a bad kind and no amount, and the amount answers. An income dated a day
    // ahead without an account gets the date message. For an expense the category is answered
    // before the date: category 8 suits an income, as the next test shows, and is refused here
    // even at now + 999999. An expense that does not say whether it is paid counts as paid, so a
    // year ahead is refused.
    const Case cases[] = {
        {{{"kind", "bad"}, {"amount", 0}}, "مبلغ را وارد کنید"},
        {{{"kind", "income"}, {"amount", 1000000000000001}}, "مبلغ بیش از اندازه بزرگ است"},
        {{{"kind", "Income"}, {"amount", 1}}, "نوع تراکنش نامعتبر است"},
        {{{"kind", " income"}, {"amount", 1}}, "نوع تراکنش نامعتبر است"},
        {{{"kind", "income"}, {"amount", 1}, {"at", now + 86400}}, "تاریخ نمیتواند در آینده باشد"},
        {{{"kind", "income"}, {"amount", 1}}, "حساب را انتخاب کنید"},
        {{{"kind", "income"}, {"amount", 1}, {"accountId", 3}}, "حساب پیدا نشد"},
        {{{"kind", "income"}, {"amount", 1}, {"accountId", 1}, {"categoryId", 1}}, "دسته پیدا نشد"},
        {{{"kind", "receipt"}, {"amount", 1}, {"accountId", 1}}, "طرفحساب را انتخاب کنید"},
        {{{"kind", "payment"}, {"amount", 1}, {"accountId", 1}, {"partyId", 2}}, "طرفحساب پیدا نشد"},
        {{{"kind", "transfer"}, {"amount", 1}, {"accountId", 1}}, "حساب مقصد را انتخاب کنید"},
        {{{"kind", "transfer"}, {"amount", 1}, {"toAccountId", 1}}, "حساب مبدأ را انتخاب کنید"},
        {{{"kind", "transfer"}, {"amount", 1}, {"accountId", 1}, {"toAccountId", 1}}, "حساب مبدأ و مقصد یکی است"},
        {{{"kind", "expense"}, {"amount", 1}, {"categoryId", 8}, {"at", now + 999999}}, "دسته پیدا نشد"},
        {{{"kind", "expense"}, {"amount", 1}, {"at", now + 86400 * 365}}, "تاریخ نمیتواند در آینده باشد"},
        {{{"id", 999}, {"kind", "income"}, {"amount", 1}}, "حساب را انتخاب کنید"},  // the rule before the lookup
        {{{"id", 999}, {"kind", "income"}, {"amount", 1}, {"accountId", 1}}, "تراکنش پیدا نشد"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save(c.input), "error: " + c.answer);
    }
    // None of the refused inputs may leave a row behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "0");
}

// Surplus fields are dropped without an error, so a form can send everything it holds and the
// stored row still carries just what its kind uses.
TEST_F(MoneyTest, FieldsAKindDoesNotUseAreStoredEmpty) {
    // Sits on two limits at once, the largest amount and twelve hours ahead, and both pass. The
    // income keeps account and category and loses party and target account; paid is forced back to
    // true, and the title is trimmed.
    EXPECT_EQ(save({{"kind", "income"},
                    {"amount", 1000000000000000},
                    {"accountId", 1},
                    {"partyId", 1},
                    {"toAccountId", 2},
                    {"categoryId", 8},
                    {"title", "  فروش ضایعات "},
                    {"paid", false},
                    {"at", now + 43200}}),
              "1");
    // Reads as account 1, no target account, category 8, no party, paid 1, then the title.
    EXPECT_EQ(row("1", "quote(account_id)||quote(to_account_id)||quote(category_id)||quote(party_id)||paid||title"),
              "1NULL8NULL1فروش ضایعات");
    EXPECT_EQ(save({{"kind", "receipt"}, {"amount", 5}, {"accountId", 2}, {"partyId", 1}, {"categoryId", 8}}), "2");
    // A receipt is the opposite of an income here: it keeps the party and drops the category.
    EXPECT_EQ(row("2", "quote(category_id)||party_id"), "NULL1");
    EXPECT_EQ(save({{"kind", "transfer"},
                    {"amount", 5},
                    {"accountId", 1},
                    {"toAccountId", 2},
                    {"categoryId", 1},
                    {"partyId", 1}}),
              "3");
    // A transfer keeps its two accounts and neither category nor party.
    EXPECT_EQ(row("3", "quote(category_id)||quote(party_id)||to_account_id"), "NULLNULL2");
    // An expense entered a year ahead, unpaid and without an account.
    EXPECT_EQ(save({{"kind", "expense"},
                    {"amount", 7},
                    {"paid", false},
                    {"accountId", 1},
                    {"categoryId", 1},
                    {"at", now + 86400 * 365}}),
              "4");
    // Account 1 was sent but is not stored: no money has left it until the expense is paid. The
    // category stays, so the result reads NULL, 0, 1.
    EXPECT_EQ(row("4", "quote(account_id)||paid||category_id"), "NULL01");
}

// Five rows, each frozen for its own reason: an invoice payment, a cleared cheque, a deactivated
// account, a transfer into that account, and a deactivated party. Deleting or changing them here
// would put the invoice, the cheque or a hidden balance out of step.
TEST_F(MoneyTest, RowsOfInvoicesChequesAndDeletedAccountsAreFrozen) {
    leave_books_unchecked("bare rows on a hidden account and party that still hold balances");
    exec(
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) VALUES "
        "(1, 'sale', 1, 0, 5, 5, 0);"
        "INSERT INTO cheques(id, kind, amount, due_at, status, created_at) VALUES (1, 'received', 5, 0, 'cleared', 0);"
        "INSERT INTO transactions(id, kind, at, amount, account_id, to_account_id, party_id, invoice_id, cheque_id, "
        "created_at) VALUES (1, 'receipt', 0, 5, 1, NULL, NULL, 1, NULL, 0), (2, 'income', 0, 5, 1, NULL, NULL, "
        "NULL, 1, 0), (3, 'income', 0, 5, 3, NULL, NULL, NULL, NULL, 0), (4, 'transfer', 0, 5, 1, 3, NULL, NULL, "
        "NULL, 0), (5, 'payment', 0, 5, 1, NULL, 2, NULL, NULL, 0);");
    const std::string invoice = "این ردیف پرداخت یک فاکتور است؛ برای حذف آن، فاکتور را باطل کنید";
    const std::string cheque = "این ردیف از وصول یک چک آمده است؛ آن را از صفحه چکها برگردانید";
    const std::string account(ledger::kRowAccountDeleted), party(ledger::kRowPartyDeleted);
    EXPECT_EQ(remove(1, false), "error: " + invoice);
    EXPECT_EQ(remove(2, false), "error: " + cheque);
    EXPECT_EQ(remove(3, false), "error: " + account);
    // Account 1, the source of this transfer, is active; the row is frozen by its target, so both
    // ends have to be checked.
    EXPECT_EQ(remove(4, false), "error: " + account);
    EXPECT_EQ(remove(5, false), "error: " + party);
    // The input is valid on its own, so the refusal comes from the stored row: editing obeys the
    // same freeze as deleting.
    EXPECT_EQ(save({{"id", 1}, {"kind", "receipt"}, {"amount", 5}, {"accountId", 1}, {"partyId", 1}}),
              "error: " + invoice);
    // Keeping the deleted account fails on the account rule first; naming another fails on the freeze.
    EXPECT_EQ(save({{"id", 3}, {"kind", "income"}, {"amount", 5}, {"accountId", 3}}), "error: حساب پیدا نشد");
    EXPECT_EQ(save({{"id", 3}, {"kind", "income"}, {"amount", 5}, {"accountId", 1}}), "error: " + account);
    // All five rows survive the refused deletions and edits.
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "5");
}

TEST_F(MoneyTest, EditingKeepsTheKindAndTheLinks) {
    EXPECT_EQ(save({{"kind", "expense"}, {"amount", 5}, {"accountId", 1}}), "1");
    // An edit may not turn an expense into an income, even when the rest of the input is valid.
    EXPECT_EQ(save({{"id", 1}, {"kind", "income"}, {"amount", 5}, {"accountId", 1}}),
              "error: نوع تراکنش قابل تغییر نیست");
    // An edit replaces the row with the new input: the paid expense becomes unpaid, moves thirty
    // days ahead and loses its account, since none is given and none is kept for an unpaid row.
    EXPECT_EQ(save({{"id", 1}, {"kind", "expense"}, {"amount", 9}, {"paid", false}, {"at", now + 86400 * 30}}), "1");
    EXPECT_EQ(row("1", "amount||quote(account_id)||paid"), "9NULL0");
}

// One input and a list of dates make one row per date. The date decides whether a row is paid: a
// month already due is paid from the account, a later one waits unpaid and without an account.
TEST_F(MoneyTest, AMonthlySeriesIsWrittenWholeAndDeletedFromAMonthOn) {
    Json input = {{"kind", "expense"}, {"amount", 500}, {"accountId", 1}, {"categoryId", 1}, {"at", 0}};
    std::vector<std::int64_t> dates;
    // Starts an hour in the past, so month 0 is due and months 1 to 11 lie ahead, in steps of
    // thirty days.
    for (int m = 0; m < 12; ++m) dates.push_back(now - 3600 + m * 30 * 86400);
    EXPECT_EQ(call("add_monthly_expenses", Json{{"input", input}, {"dates", dates}}.dump()), "12");
    EXPECT_EQ(scalar("SELECT group_concat(paid) FROM (SELECT paid FROM transactions ORDER BY id)"),
              "1,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions WHERE series_id=1"), "12");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions WHERE paid=0 AND account_id IS NULL"), "11");

    // Without following, row 5 alone goes and 11 rows of the series remain.
    EXPECT_EQ(remove(5, false), "null");
    // A frozen later row keeps the whole rest of the series.
    exec("UPDATE transactions SET paid=1, account_id=3 WHERE id=9");
    // Row 3 itself could be deleted, but row 9 further on is now paid from deactivated account 3.
    // The deletion is refused as a whole and the count stays at 11.
    EXPECT_EQ(remove(3, true), "error: " + std::string(ledger::kRowAccountDeleted));
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "11");
    exec("UPDATE transactions SET paid=0, account_id=NULL WHERE id=9");
    // With row 9 unpaid again nothing is frozen, and everything from row 3 on goes, leaving 1 and
    // 2.
    EXPECT_EQ(remove(3, true), "null");
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM transactions ORDER BY id)"), "1,2");
    EXPECT_EQ(remove(2, true), "null");  // the last of its series
    // The new expense gets id 2 again because the old row 2 was the highest and is gone. This one
    // belongs to no series.
    EXPECT_EQ(save({{"kind", "expense"}, {"amount", 5}, {"accountId", 1}}), "2");
    EXPECT_EQ(remove(2, true), "null");  // no series: only the row
    // Row 1 must survive: a row without a series must not take others with it when following is
    // set.
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM transactions"), "1");
}

TEST_F(MoneyTest, SeriesRulesAndAllOrNothing) {
    Json expense = {{"kind", "expense"}, {"amount", 500}, {"at", 0}, {"paid", false}};
    // Builds count dates thirty days (2592000 seconds) apart from first. The dates in the list are
    // the ones used; the 0 in the input is a placeholder.
    auto series = [&](const Json& input, std::size_t count, std::int64_t first) {
        std::vector<std::int64_t> dates;
        for (std::size_t i = 0; i < count; ++i) dates.push_back(first + static_cast<std::int64_t>(i) * 2592000);
        return call("add_monthly_expenses", Json{{"input", input}, {"dates", dates}}.dump());
    };
    EXPECT_EQ(series(expense, 0, now), "error: بازه تکرار ماهانه نامعتبر است");
    // The longest series is 120 months: 121 is refused here and 120 is accepted near the end of
    // the test.
    EXPECT_EQ(series(expense, 121, now), "error: بازه تکرار ماهانه نامعتبر است");
    EXPECT_EQ(series({{"kind", "income"}, {"amount", 5}, {"at", 0}}, 3, now),
              "error: فقط هزینه میتواند ماهانه تکرار شود");
    // The first date is now, so that row is due and paid and needs an account. The expense above
    // avoids this by saying it is unpaid.
    EXPECT_EQ(series({{"kind", "expense"}, {"amount", 5}, {"at", 0}}, 3, now), "error: حساب را انتخاب کنید");
    EXPECT_EQ(series({{"kind", "expense"}, {"amount", 0}, {"at", 0}, {"paid", false}}, 3, now),
              "error: مبلغ را وارد کنید");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "0");
    // A later row that fails takes the rows already written with it: the first
    // month lies ahead (unpaid), the second is due now and, paid, needs an account.
    Json paid = {{"kind", "expense"}, {"amount", 5}, {"at", 0}};
    EXPECT_EQ(call("add_monthly_expenses", Json{{"input", paid}, {"dates", {now + 40 * 86400, now - 10}}}.dump()),
              "error: حساب را انتخاب کنید");
    // So does a failed link of a later row.
    exec(
        "CREATE TRIGGER refuse_link BEFORE UPDATE OF series_id ON transactions WHEN NEW.id > 1 "
        "BEGIN SELECT RAISE(ABORT, 'no link'); END;");
    // The table is empty, so ids start at 1 and the trigger lets the first link pass and aborts a
    // later one. ABORT undoes just its own statement, so the empty table checked below shows that
    // the command rolled back the rows it had already inserted.
    EXPECT_EQ(series(expense, 3, now), "error: ثبت هزینه ماهانه ناموفق بود: no link");
    exec("DROP TRIGGER refuse_link");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "0");
    EXPECT_EQ(series(expense, 120, now), "120");
    // A string among the dates fails while the arguments are read. Only the part naming the
    // argument is compared, as the rest of the message is left open.
    EXPECT_THAT(call("add_monthly_expenses", Json{{"input", expense}, {"dates", {1, "2"}}}.dump()),
                HasSubstr("invalid args `dates`"));
}

// Paying turns the waiting row itself into a paid one, taking account and date from the call,
// instead of adding a second row.
TEST_F(MoneyTest, PayingAnExpenseEnteredAhead) {
    exec(
        "INSERT INTO transactions(id, kind, at, amount, paid, series_id, created_at) VALUES "
        "(1, 'expense', 5000, 300, 0, 1, 0);"
        "INSERT INTO transactions(id, kind, at, amount, account_id, created_at) VALUES (2, 'income', 0, 5, 1, 0);");
    auto pay = [&](std::int64_t id, std::int64_t account, std::int64_t at) {
        return call("pay_expense", Json{{"id", id}, {"accountId", account}, {"at", at}}.dump());
    };
    // Account 3 is deactivated as well, so the date is shown to be checked before the account.
    EXPECT_EQ(pay(1, 3, now + 2 * 86400), "error: تاریخ نمیتواند در آینده باشد");
    EXPECT_EQ(pay(1, 3, now), "error: حساب پیدا نشد");
    // Row 2 is an income, and the answer is the same as for an expense that is already paid: there
    // is no unpaid expense with that id.
    EXPECT_EQ(pay(2, 1, now), "error: هزینه پرداختنشدهای با این مشخصات پیدا نشد");
    EXPECT_EQ(pay(1, 2, now - 10), "null");
    // The date moves from 5000 to the day of payment, while the link to series 1 stays. The
    // comparison inside SQL yields 1 when the date matches.
    EXPECT_EQ(row("1", "paid||':'||account_id||':'||(at=" + std::to_string(now - 10) + ")||':'||series_id"), "1:2:1:1");
    // Paying twice is refused; otherwise the first payment's account and date would be
    // overwritten.
    EXPECT_EQ(pay(1, 2, now), "error: هزینه پرداختنشدهای با این مشخصات پیدا نشد");
    auto connection = connect_main();
    // The expense of 300 is charged to account 2 exactly once.
    EXPECT_EQ(ledger::account_balance(connection, 2).value(), -300);
}

TEST_F(MoneyTest, ListsAreHalfOpenOrderedAndNamed) {
    leave_books_unchecked("an invoice without lines whose number 7 tells it from its id");
    exec(
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) VALUES "
        "(1, 'purchase', 7, 0, 5, 5, 0);"
        "INSERT INTO transactions(id, kind, at, amount, account_id, to_account_id, category_id, party_id, invoice_id, "
        "paid, created_at) VALUES (1, 'expense', 100, 5, 1, NULL, 2, NULL, NULL, 1, 0), "
        "(2, 'payment', 200, 5, 1, NULL, NULL, 1, 1, 1, 0), (3, 'transfer', 200, 5, 1, 2, NULL, NULL, NULL, 1, 0), "
        "(4, 'expense', 300, 5, NULL, NULL, NULL, NULL, NULL, 0, 0), (5, 'expense', 50, 5, NULL, NULL, NULL, NULL, "
        "NULL, 0, 0);"
        "UPDATE categories SET active=0 WHERE id=2;");
    // Keeps the order in which the command lists its rows, so the checks below cover order as well
    // as content.
    auto ids = [&](const char* command, Json args) {
        std::vector<std::int64_t> out;
        for (const Json& r : Json::parse(call(command, args.dump()))) out.push_back(r["id"]);
        return out;
    };
    // The range takes in from and leaves out to: row 1 at 100 is listed, row 4 at 300 is not. The
    // newest come first, and of the two rows at 200 the higher id leads.
    EXPECT_THAT(ids("list_transactions", {{"from", 100}, {"to", 300}}), ElementsAre(3, 2, 1));
    // With equal ends the range is empty, although two rows lie exactly at 200.
    EXPECT_THAT(ids("list_transactions", {{"from", 200}, {"to", 200}}), ElementsAre());
    // Due expenses are the unpaid ones before until, oldest first. Row 4 at 300 appears once until
    // is 301; row 1 is an expense too but is already paid.
    EXPECT_THAT(ids("list_due_expenses", {{"until", 300}}), ElementsAre(5));
    EXPECT_THAT(ids("list_due_expenses", {{"until", 301}}), ElementsAre(5, 4));
    Json rows = Json::parse(call("list_transactions", R"({"from":100,"to":201})"));
    // Comparing the whole row as text fixes the field names, their order, and that a missing link
    // is written as null rather than left out.
    EXPECT_EQ(
        rows[0].dump(),
        R"({"id":3,"kind":"transfer","at":200,"amount":5,"accountId":1,"toAccountId":2,"categoryId":null,)"
        R"("partyId":null,"title":"","note":"","paid":true,"seriesId":null,"invoiceId":null,"invoiceNumber":null,)"
        R"("invoiceKind":null,"chequeId":null,"accountName":"صندوق","toAccountName":"حساب بانکی",)"
        R"("categoryName":null,"partyName":null})");
    EXPECT_EQ(rows[1]["invoiceNumber"], 7);
    EXPECT_EQ(rows[1]["invoiceKind"], "purchase");
    EXPECT_EQ(rows[1]["partyName"], "علی");
    EXPECT_EQ(rows[2]["categoryName"], "قبوض");  // a deactivated category keeps its name
}

}  // namespace
}  // namespace velmora

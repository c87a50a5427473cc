// Cheques: the register, and clearing, bouncing and reopening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "ledger/ledger.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;

// Runs the cheque commands through `call` with JSON arguments and checks both the text that comes
// back and the rows left in the database. A save answers with the cheque's id, a status change
// with `null`, and a refusal with text starting `error: `. The tests follow a cheque from pending
// to cleared or bounced and back, reading balances through `ledger` and raw rows through `scalar`.
// Many steps depend on the state left by the step before, so their order within a test matters.
class ChequesTest : public testing::CoreTest {
protected:
    void SetUp() override {
        // Taken once, so the date stored by a clearing can later be compared exactly with `now -
        // 50`.
        now = unix_now();
        // Party 2 keeps its row but is inactive; saving a cheque for it must answer as if it did
        // not exist.
        exec(
            "INSERT INTO parties(id, name, created_at) VALUES (1, 'مشتری', 0), (2, 'رفته', 0);"
            "UPDATE parties SET active=0 WHERE id=2;");
    }
    std::string save(const Json& input) { return call("save_cheque", Json{{"input", input}}.dump()); }
    std::string clear(std::int64_t id, std::int64_t account, std::int64_t at) {
        return call("clear_cheque", Json{{"id", id}, {"accountId", account}, {"at", at}}.dump());
    }
    std::string by_id(const char* command, std::int64_t id) { return call(command, Json{{"id", id}}.dump()); }
    // Reads through a connection of its own, so it sees what the commands have committed.
    std::int64_t party_balance(std::int64_t id) {
        auto connection = connect_main();
        return ledger::party_balance(connection, id).value();
    }
    std::int64_t account_balance(std::int64_t id) {
        auto connection = connect_main();
        return ledger::account_balance(connection, id).value();
    }
    std::int64_t now = 0;
};

TEST_F(ChequesTest, SavingRules) {
    struct Case {
        Json input;
        std::string answer;
    };
    // The cases share one database and run in order. The last one getting id 1 shows that the
    // refusals before it left no row. The first case breaks two rules, the capital letter in the
    // kind and the zero amount, and the kind is reported. The amount limit is inclusive:
    // 1000000000000000 is accepted, one more is refused. Category 1 is refused for a received
    // cheque, though an issued one may use it.
    const Case cases[] = {
        {{{"kind", "Received"}, {"amount", 0}, {"dueAt", 0}}, "error: نوع چک نامعتبر است"},
        {{{"kind", "received"}, {"amount", 0}, {"dueAt", 0}}, "error: مبلغ چک را وارد کنید"},
        {{{"kind", "issued"}, {"amount", 1000000000000001}, {"dueAt", 0}}, "error: مبلغ چک بیش از اندازه بزرگ است"},
        {{{"kind", "issued"}, {"amount", 1}, {"dueAt", 0}, {"partyId", 2}}, "error: طرفحساب پیدا نشد"},
        {{{"kind", "received"}, {"amount", 1}, {"dueAt", 0}, {"categoryId", 1}}, "error: دسته پیدا نشد"},
        {{{"id", 40}, {"kind", "received"}, {"amount", 1}, {"dueAt", 0}}, "error: چک پیدا نشد"},
        {{{"kind", "received"},
          {"amount", 1000000000000000},
          {"dueAt", 0},
          {"partyId", 1},
          {"categoryId", 8},
          {"number", "  "}},
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save(c.input), c.answer);
    }
    // With a party given, category 8 is dropped and stored as NULL, and the blank number becomes
    // an empty string. `quote` is needed because `||` with a NULL operand would turn the whole
    // result into NULL.
    EXPECT_EQ(
        scalar("SELECT party_id || quote(category_id) || quote(number) || status || quote(settled_at) FROM cheques"),
        "1NULL''pendingNULL");
    exec("UPDATE categories SET active=0 WHERE id=9");
    // The input may also be an array, read by position: id, kind, party, category, amount, due
    // date. The fields after the due date can be left off.
    EXPECT_EQ(call("save_cheque", R"({"input":[null,"received",null,9,5,100]})"), "2");  // deactivated income category
    EXPECT_EQ(save({{"id", 2}, {"kind", "issued"}, {"amount", 5}, {"dueAt", 0}}),
              "error: نوع چک (دریافتی یا پرداختی) قابل تغییر نیست");
    // An edit answers with the id it was given. Naming party 1 together with category 9 drops the
    // category here too, as on a first save.
    EXPECT_EQ(save({{"id", 2}, {"kind", "received"}, {"amount", 6}, {"dueAt", 0}, {"partyId", 1}, {"categoryId", 9}}),
              "2");
    EXPECT_EQ(scalar("SELECT party_id || quote(category_id) || amount FROM cheques WHERE id=2"), "1NULL6");
    // Bouncing takes cheque 2 out of pending, after which the same kind of edit that just worked
    // is refused.
    EXPECT_EQ(by_id("bounce_cheque", 2), "null");
    EXPECT_EQ(save({{"id", 2}, {"kind", "received"}, {"amount", 6}, {"dueAt", 0}}),
              "error: فقط چک در جریان قابل ویرایش است");
}

TEST_F(ChequesTest, AReceivedChequeThroughItsLife) {
    EXPECT_EQ(
        save({{"kind", "received"}, {"amount", 600}, {"dueAt", now + 86400}, {"partyId", 1}, {"number", "123456"}}),
        "1");
    // The party's balance moves as soon as the cheque is saved, while the account stays at 0 until
    // the money arrives.
    EXPECT_EQ(party_balance(1), -600);  // counts while pending
    EXPECT_EQ(account_balance(1), 0);

    // Both refusals must leave the cheque pending, otherwise the clearing two lines below would
    // fail.
    EXPECT_EQ(clear(1, 1, now + 86400), "error: تاریخ نمیتواند در آینده باشد");
    EXPECT_EQ(clear(1, 77, now), "error: حساب پیدا نشد");
    EXPECT_EQ(clear(1, 1, now - 50), "null");
    // Once cleared, the cheque itself stops counting and its receipt takes over. Counting both
    // would give -1200.
    EXPECT_EQ(party_balance(1), -600);  // now through the receipt
    EXPECT_EQ(account_balance(1), 600);
    EXPECT_EQ(scalar("SELECT kind || '|' || title || '|' || party_id || '|' || cheque_id || '|' || "
                     "quote(category_id) FROM transactions"),
              "receipt|چک شماره 123456|1|1|NULL");
    Json listed = Json::parse(call("list_cheques"))[0];
    EXPECT_EQ(listed["status"], "cleared");
    EXPECT_EQ(listed["settledAt"], now - 50);
    EXPECT_EQ(listed["accountName"], "صندوق");
    // A cleared cheque can be neither cleared again, bounced nor deleted, and its money row cannot
    // be deleted on its own. Reopening is the way back, which keeps cheque and row in step.
    EXPECT_EQ(clear(1, 1, now), "error: این چک در جریان نیست");
    EXPECT_EQ(by_id("bounce_cheque", 1), "error: این چک در جریان نیست");
    EXPECT_EQ(by_id("delete_cheque", 1), "error: این چک وصول شده است؛ ابتدا وصول آن را برگردانید");
    EXPECT_EQ(call("delete_transaction", R"({"id":1,"following":false})"),
              "error: این ردیف از وصول یک چک آمده است؛ آن را از صفحه چکها برگردانید");

    // Reopening removes the money row, so the account returns to 0, and it empties the settling
    // date.
    EXPECT_EQ(by_id("reopen_cheque", 1), "null");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions"), "0");
    EXPECT_EQ(account_balance(1), 0);
    EXPECT_EQ(scalar("SELECT status || quote(settled_at) FROM cheques"), "pendingNULL");
    EXPECT_EQ(by_id("reopen_cheque", 1), "error: این چک در جریان است");

    EXPECT_EQ(by_id("bounce_cheque", 1), "null");
    EXPECT_EQ(party_balance(1), 0);  // out of the balance
    // Reopening works from bounced as well as from cleared, and the 600 counts against the party
    // again.
    EXPECT_EQ(by_id("reopen_cheque", 1), "null");
    EXPECT_EQ(party_balance(1), -600);
    EXPECT_EQ(clear(1, 2, now), "null");
    // One row, in account 2: the receipt from the first clearing in account 1 has not come back.
    EXPECT_EQ(scalar("SELECT count(*) || ':' || account_id FROM transactions"), "1:2");
    EXPECT_EQ(account_balance(2), 600);
}

// With no party to settle with, clearing books an expense for an issued cheque and an income for a
// received one, carrying over the category if there is one. Without a number the title is the bare
// word.
TEST_F(ChequesTest, ChequesWithoutPartyBookIncomeOrExpense) {
    EXPECT_EQ(save({{"kind", "issued"}, {"amount", 70}, {"dueAt", 0}, {"categoryId", 1}}), "1");
    EXPECT_EQ(save({{"kind", "received"}, {"amount", 30}, {"dueAt", 0}}), "2");
    EXPECT_EQ(clear(1, 1, now), "null");
    EXPECT_EQ(clear(2, 1, now), "null");
    // The inner ORDER BY fixes the order in which `group_concat` meets the rows.
    EXPECT_EQ(scalar("SELECT group_concat(kind || ':' || quote(category_id) || ':' || quote(party_id) || ':' || title) "
                     "FROM (SELECT * FROM transactions ORDER BY id)"),
              "expense:1:NULL:چک,income:NULL:NULL:چک");
    // 30 received less 70 paid gives -40.
    EXPECT_EQ(account_balance(1), -40);
}

TEST_F(ChequesTest, ReopeningIsRefusedForDeletedAccountsAndParties) {
    EXPECT_EQ(save({{"kind", "received"}, {"amount", 5}, {"dueAt", 0}, {"partyId", 1}}), "1");
    // A failure after the money row is written leaves neither the row nor the new status.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON cheques BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // RAISE(ABORT) undoes just the failing UPDATE, so the money row written before it goes away
    // only if the command rolls back its whole transaction.
    EXPECT_EQ(clear(1, 2, now), "error: ثبت وصول چک ناموفق بود: refused");
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM transactions) || status FROM cheques"), "0pending");
    exec("DROP TRIGGER refuse");
    EXPECT_EQ(clear(1, 2, now), "null");
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON cheques BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(by_id("reopen_cheque", 1), "error: برگرداندن چک ناموفق بود: refused");
    // The reverse case: the money row taken out by the failed reopening must be back, with the
    // cheque still cleared.
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM transactions) || status FROM cheques"), "1cleared");
    exec("DROP TRIGGER refuse");
    // The cheque was cleared into account 2, so undoing that would change the balance of a deleted
    // account. Reactivating the account lets the reopening through.
    exec("UPDATE accounts SET active=0 WHERE id=2");
    EXPECT_EQ(by_id("reopen_cheque", 1), "error: " + std::string(ledger::kRowAccountDeleted));
    exec("UPDATE accounts SET active=1 WHERE id=2");
    EXPECT_EQ(by_id("reopen_cheque", 1), "null");
    EXPECT_EQ(by_id("bounce_cheque", 1), "null");
    // A bounced cheque has no money row, but reopening it would put its amount back on the party's
    // balance, so here the party has to be active.
    exec("UPDATE parties SET active=0 WHERE id=1");
    EXPECT_EQ(by_id("reopen_cheque", 1), "error: " + std::string(ledger::kRowPartyDeleted));
    EXPECT_EQ(scalar("SELECT status FROM cheques"), "bounced");
    for (const char* command : {"reopen_cheque", "bounce_cheque", "delete_cheque"})
        EXPECT_EQ(by_id(command, 99), "error: چک پیدا نشد") << command;
    EXPECT_EQ(clear(99, 1, now), "error: چک پیدا نشد");
    EXPECT_EQ(by_id("delete_cheque", 1), "null");  // a bounced cheque can go
}

TEST_F(ChequesTest, ListsPutPendingFirstAndCap) {
    // Cheques 2 and 5 share the due date 300 to show how ties are ordered. Cheque 1 is cleared and
    // therefore gets a matching money row.
    exec(
        "INSERT INTO cheques(id, kind, amount, due_at, status, settled_at, created_at) VALUES "
        "(1, 'received', 1, 500, 'cleared', 500, 0), (2, 'issued', 1, 300, 'pending', NULL, 0), (3, 'received', 1, "
        "100, 'pending', NULL, 0), (4, 'received', 1, 900, 'bounced', 900, 0), (5, 'issued', 1, 300, 'pending', "
        "NULL, 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, cheque_id, created_at) VALUES "
        "('income', 500, 1, 1, 1, 500);");
    auto ids = [&](const char* command, const char* args) {
        std::vector<std::int64_t> out;
        for (const Json& r : Json::parse(call(command, args))) out.push_back(r["id"]);
        return out;
    };
    // Pending cheques come first, earliest due date first, with the lower id first on a tie: 3,
    // then 2 and 5. The settled ones follow, latest first: 900 before 500.
    EXPECT_THAT(ids("list_cheques", "{}"), ElementsAre(3, 2, 5, 4, 1));
    // `until` is exclusive: 300 leaves out the two cheques due at 300, and 301 takes them in.
    EXPECT_THAT(ids("list_due_cheques", R"({"until":300})"), ElementsAre(3));
    EXPECT_THAT(ids("list_due_cheques", R"({"until":301})"), ElementsAre(3, 2, 5));
    Json one = Json::parse(call("list_cheques"))[0];
    std::vector<std::string> keys;
    for (auto& [key, value] : one.items()) keys.push_back(key);
    // The order of the keys is checked too, not just their presence.
    EXPECT_THAT(keys, ElementsAre("id", "kind", "partyId", "categoryId", "amount", "dueAt", "number", "bank", "note",
                                  "status", "settledAt", "partyName", "categoryName", "accountName"));
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO cheques(kind, amount, due_at, status, settled_at, created_at) SELECT 'issued', 1, i, 'bounced', "
        "i, "
        "0 FROM n");
    // 2500 more rows make 2505 in the table, of which the list returns 2000.
    EXPECT_EQ(Json::parse(call("list_cheques")).size(), 2000u);
}

}  // namespace
}  // namespace velmora

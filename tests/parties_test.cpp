// Parties, their balances and statements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace velmora {
namespace {

// Each test sends a command name and JSON text through call() and compares the text that comes
// back: an id, JSON, null or a message starting with "error: ". Rows and states that the commands
// do not set up here go in through exec(), and scalar() reads back what was stored.
class PartiesTest : public testing::CoreTest {
protected:
    std::string save(const Json& input) { return call("save_party", Json{{"input", input}}.dump()); }
    // An error answer is not JSON and parsing it would throw, so it is returned as a JSON string.
    // A test can then compare the result with a message or index it as rows.
    Json statement(std::int64_t id) {
        std::string answer = call("get_party_statement", Json{{"partyId", id}}.dump());
        if (answer.starts_with("error: ")) return answer;
        return Json::parse(answer);
    }
};

TEST_F(PartiesTest, SavingTrimsKeepsPhoneDigitsAndChecksInOrder) {
    struct Case {
        Json input;
        std::string answer;
    };
    // The cases share one database, so their order matters: the answer "1" after four refusals
    // also shows that none of them left a row. The first case has both a blank name and a bad
    // kind, and the name is reported. An opening balance of -10^15 is accepted and one unit beyond
    // it is refused.
    const Case cases[] = {
        {{{"name", " "}, {"kind", "x"}}, "error: نام طرفحساب را وارد کنید"},
        {{{"name", "a"}, {"kind", "Customer"}}, "error: نوع طرفحساب را انتخاب کنید"},
        {{{"name", "a"}, {"kind", "supplier"}, {"openingBalance", -1000000000000001}},
         "error: مانده اولیه بیش از اندازه بزرگ است"},
        {{{"id", 5}, {"name", "a"}, {"kind", "supplier"}}, "error: طرفحساب پیدا نشد"},
        {{{"name", "  علی  "},
          {"kind", "customer"},
          {"phone", "+98 (912) 345-67 ۸۹"},
          {"address", " تهران "},
          {"openingBalance", -1000000000000000},
          {"balance", 500}},
         "1"},
        {{{"name", "b"}, {"kind", "customer"}, {"phone", "abc ۱۲۳"}}, "2"},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT line, so the trace is what tells which input failed.
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save(c.input), c.answer);
    }
    // Only ASCII digits survive in the phone: 98, 912, 345 and 67 join to 9891234567, while the
    // plus sign, brackets, dash, spaces and the two Persian digits are dropped.
    EXPECT_EQ(scalar("SELECT name || '|' || phone || '|' || address || '|' || opening_balance FROM parties WHERE id=1"),
              "علی|9891234567|تهران|-1000000000000000");
    // quote() tells empty text from NULL. Persian digits alone leave an empty phone, and the save
    // still succeeds.
    EXPECT_EQ(scalar("SELECT quote(phone) FROM parties WHERE id=2"), "''");
    EXPECT_EQ(save({{"id", 1}, {"name", "علی"}, {"kind", "supplier"}}), "1");
    EXPECT_EQ(scalar("SELECT kind FROM parties WHERE id=1"), "supplier");
}

TEST_F(PartiesTest, TheRecordDecodesFromAnObjectOrAnArray) {
    EXPECT_EQ(call("save_party", R"({"input":{"name":"a","kind":"customer"}})"), "1");
    // Array elements are taken by position: id, name, phone, address, note, kind. The two trailing
    // balances may be left out.
    EXPECT_EQ(call("save_party", R"({"input":[null,"a","","","","customer"]})"), "2");
    // In SQL, joining anything with NULL gives NULL, and group_concat skips NULLs. Getting both
    // rows back therefore proves that omitted fields were stored as empty text and 0.
    EXPECT_EQ(scalar("SELECT group_concat(name || phone || address || note || kind || opening_balance) FROM parties"),
              "acustomer0,acustomer0");
    EXPECT_EQ(call("save_party", R"({"input":{"name":"a"}})"),
              "error: invalid args `input` for command `save_party`: missing field `kind`");
    EXPECT_EQ(call("save_party", R"({"input":[null]})"),
              "error: invalid args `input` for command `save_party`: invalid length 1, expected struct Party with 8 "
              "elements");
    // The reported length is the position of the first required element that is absent, not the
    // size of the array. Three elements were sent; phone, address and note have defaults, so
    // decoding stops at kind, index 5.
    EXPECT_EQ(call("save_party", R"({"input":[null,"a","1"]})"),
              "error: invalid args `input` for command `save_party`: invalid length 5, expected struct Party with 8 "
              "elements");
    EXPECT_EQ(
        call("save_party", R"({"input":[null,"a","","","","customer",0,0,0]})"),
        "error: invalid args `input` for command `save_party`: invalid length 9, expected fewer elements in array");
    EXPECT_EQ(scalar("SELECT count(*) FROM parties"), "2");
}

TEST_F(PartiesTest, ListedByNameThenIdWithBalances) {
    // Ids 1 and 3 share a name and id 2 sorts before them, so the expected order 2, 1, 3 needs
    // both sort keys.
    EXPECT_EQ(save({{"name", "ب"}, {"kind", "customer"}, {"openingBalance", 300}}), "1");
    EXPECT_EQ(save({{"name", "الف"}, {"kind", "supplier"}}), "2");
    EXPECT_EQ(save({{"name", "ب"}, {"kind", "customer"}}), "3");
    EXPECT_EQ(
        call("list_parties"),
        R"([{"id":2,"name":"الف","phone":"","address":"","note":"","kind":"supplier","openingBalance":0,"balance":0},)"
        R"({"id":1,"name":"ب","phone":"","address":"","note":"","kind":"customer","openingBalance":300,"balance":300},)"
        R"({"id":3,"name":"ب","phone":"","address":"","note":"","kind":"customer","openingBalance":0,"balance":0}])");
}

TEST_F(PartiesTest, StatementRunsInDateOrderWithTheOpeningRowFirst) {
    leave_books_unchecked("rows the ledger never writes, which the statement must pass over");
    EXPECT_EQ(save({{"name", "c"}, {"kind", "customer"}}), "1");
    // With an opening balance of 0 and no documents there is not even an opening row.
    EXPECT_EQ(statement(1), Json::array());
    // Every document that should show falls at time 100, so their order comes from the tie-break
    // alone. The opening row gets the later time 5000 to prove that it leads regardless of date.
    // The cancelled invoice and the bounced cheque must leave no trace in the rows or the running
    // balance.
    exec(
        "UPDATE parties SET opening_balance=300, created_at=5000 WHERE id=1;"
        "INSERT INTO invoices(id, kind, number, party_id, at, items_amount, total_amount, note, created_at) VALUES "
        "(1, 'sale', 7, 1, 100, 1000, 1000, 'n', 0);"
        "INSERT INTO invoices(id, kind, number, party_id, at, items_amount, total_amount, status, created_at) VALUES "
        "(2, 'sale', 8, 1, 100, 50, 50, 'cancelled', 0);"
        "INSERT INTO transactions(id, kind, at, amount, account_id, party_id, title, paid, created_at) VALUES "
        "(1, 'receipt', 100, 400, 1, 1, 't', 1, 0);"
        "INSERT INTO cheques(id, kind, party_id, amount, due_at, number, note, created_at) VALUES "
        "(1, 'received', 1, 600, 999, '55', 'چک', 100),"
        "(2, 'received', 1, 70, 999, '', '', 50);"
        "UPDATE cheques SET status='bounced' WHERE id=2;"
        // Neither an unpaid money row nor a cleared cheque makes a row of its own.
        "INSERT INTO transactions(id, kind, at, amount, account_id, party_id, paid, created_at) VALUES "
        "(2, 'payment', 100, 900, 1, 1, 0, 0);"
        "INSERT INTO cheques(id, kind, party_id, amount, due_at, status, created_at) VALUES "
        "(3, 'issued', 1, 80, 999, 'cleared', 100);");
    Json rows = statement(1);
    // Stops here on a wrong count, because the checks below index the rows.
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    // The running balance starts at the opening 300, then goes 300 + 1000 = 1300, 1300 - 400 = 900
    // and 900 - 600 = 300.
    EXPECT_EQ(rows[0].dump(),
              R"({"at":5000,"kind":"opening","refId":null,"number":"","title":"","amount":300,"balance":300})");
    EXPECT_EQ(rows[1].dump(),
              R"({"at":100,"kind":"sale","refId":1,"number":"7","title":"n","amount":1000,"balance":1300})");
    EXPECT_EQ(rows[2].dump(),
              R"({"at":100,"kind":"receipt","refId":1,"number":"","title":"t","amount":-400,"balance":900})");
    // A cheque is dated by its created_at of 100, not by its due date of 999.
    EXPECT_EQ(
        rows[3].dump(),
        R"({"at":100,"kind":"cheque_received","refId":1,"number":"55","title":"چک","amount":-600,"balance":300})");
    // The listed balance must agree with the last running balance of the statement.
    EXPECT_EQ(Json::parse(call("list_parties"))[0]["balance"], 300);
    exec("UPDATE parties SET active=0 WHERE id=1");
    EXPECT_EQ(statement(1).size(), 4u);  // a deleted party's statement still reads
    EXPECT_EQ(statement(42), "error: طرفحساب پیدا نشد");
}

TEST_F(PartiesTest, DeletionNeedsASettledPartyWithoutPendingCheques) {
    EXPECT_EQ(save({{"name", "c"}, {"kind", "customer"}}), "1");
    // The pending cheque already counts against the balance, so the party looks settled and only
    // the cheque can block the deletion.
    exec(
        "INSERT INTO cheques(kind, party_id, amount, due_at, created_at) VALUES ('received', 1, 5, 0, 0);"
        "INSERT INTO invoices(kind, number, party_id, at, items_amount, total_amount, created_at) VALUES "
        "('sale', 1, 1, 0, 5, 5, 0);"  // balance 5 - 5 = 0, but a cheque is pending
        "INSERT INTO invoice_items(invoice_id, title, quantity, unit_price, total_amount) VALUES (1, 'x', 1000, 5, "
        "5);");
    EXPECT_EQ(call("delete_party", R"({"id":1})"), "error: این طرفحساب چک در جریان دارد");
    // A bounced cheque is no longer pending, but it also stops counting as payment: the balance
    // goes back to 5 and the other refusal appears.
    exec("UPDATE cheques SET status='bounced', settled_at=0");
    EXPECT_EQ(call("delete_party", R"({"id":1})"), "error: مانده این طرفحساب صفر نیست؛ ابتدا حساب را تسویه کنید");
    // Cancelling the invoice takes its 5 out of the balance, which leaves 0 and lets the deletion
    // through.
    exec("UPDATE invoices SET status='cancelled', cancelled_at=0");
    EXPECT_EQ(call("delete_party", R"({"id":1})"), "null");
    // Deleting an already deleted party succeeds again, whereas an id that never existed fails
    // below when its balance is read.
    EXPECT_EQ(call("delete_party", R"({"id":1})"), "null");
    EXPECT_EQ(call("list_parties"), "[]");
    EXPECT_EQ(call("delete_party", R"({"id":9})"), "error: خواندن مانده طرفحساب ناموفق بود: Query returned no rows");
}

}  // namespace
}  // namespace velmora

// Accounts and categories through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace velmora {
namespace {

// Each helper sends one command and returns its answer as text: JSON when it succeeds, "error: "
// and the message when it is refused. Exact comparisons thus also fix the key order and the
// wording.
class AccountsTest : public testing::CoreTest {
protected:
    std::string save(const Json& input) { return call("save_account", Json{{"input", input}}.dump()); }
    std::string save_category(const Json& input) { return call("save_category", Json{{"input", input}}.dump()); }
    std::string del(std::int64_t id) { return call("delete_account", Json{{"id", id}}.dump()); }
};

TEST_F(AccountsTest, ANewShopListsCashBeforeBank) {
    EXPECT_EQ(call("list_accounts"),
              R"([{"id":1,"name":"صندوق","kind":"cash","openingBalance":0,"note":"","balance":0},)"
              R"({"id":2,"name":"حساب بانکی","kind":"bank","openingBalance":0,"note":"","balance":0}])");
    // The new cash account gets id 3 yet is listed between 1 and 2: kind decides before id.
    EXPECT_EQ(save({{"name", "صندوق دوم"}, {"kind", "cash"}}), "3");
    auto ids = Json::parse(call("list_accounts"));
    EXPECT_EQ(ids[0]["id"], 1);
    EXPECT_EQ(ids[1]["id"], 3);
    EXPECT_EQ(ids[2]["id"], 2);
}

TEST_F(AccountsTest, SavingChecksInOrder) {
    struct Case {
        Json input;
        std::string answer;
    };
    // The cases share one database and run in order, so the two accepted saves get ids 3 and 4 and
    // the refused ones use none up. The first case is wrong twice and shows that the name is
    // checked before the kind. An opening balance of 1000000000000000 is accepted on either side
    // of zero, one more is refused; INT64_MIN has no positive counterpart in 64 bits, so a check
    // that negates it would fail here.
    const Case cases[] = {
        {{{"name", "  \t "}, {"kind", "nope"}}, "error: نام حساب را وارد کنید"},
        {{{"name", "x"}, {"kind", "Cash"}}, "error: نوع حساب را انتخاب کنید"},
        {{{"name", "x"}, {"kind", " bank"}}, "error: نوع حساب را انتخاب کنید"},
        {{{"name", "x"}, {"kind", "bank"}, {"openingBalance", 1000000000000001}},
         "error: موجودی اولیه بیش از اندازه بزرگ است"},
        {{{"name", "x"}, {"kind", "bank"}, {"openingBalance", INT64_MIN}},
         "error: موجودی اولیه بیش از اندازه بزرگ است"},
        {{{"id", 77}, {"name", "x"}, {"kind", "bank"}}, "error: حساب پیدا نشد"},
        {{{"name", "  کارتخوان  "}, {"kind", "bank"}, {"openingBalance", -1000000000000000}, {"note", " n "}}, "3"},
        {{{"name", "x"}, {"kind", "cash"}, {"openingBalance", 1000000000000000}, {"balance", 55}}, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save(c.input), c.answer);
    }
    EXPECT_EQ(scalar("SELECT name || '|' || note || '|' || opening_balance FROM accounts WHERE id=3"),
              "کارتخوان|n|-1000000000000000");
    // An array of three elements makes a bank account with defaults.
    EXPECT_EQ(call("save_account", R"({"input":[null,"بانک ملت","bank"]})"), "5");
    // Kind, opening balance 0 and an empty note joined: "bank0".
    EXPECT_EQ(scalar("SELECT kind || opening_balance || note FROM accounts WHERE id=5"), "bank0");
    EXPECT_THAT(call("save_account", R"({"input":[null,"x"]})"),
                ::testing::HasSubstr("invalid length 2, expected struct Account with 6 elements"));
}

TEST_F(AccountsTest, UpdatingMayChangeTheKindButNotADeletedAccount) {
    EXPECT_EQ(save({{"id", 2}, {"name", "بانک"}, {"kind", "cash"}}), "2");
    EXPECT_EQ(scalar("SELECT kind FROM accounts WHERE id=2"), "cash");
    // An account deleted while rows refer to it is kept with active=0; saving to it is answered
    // like an unknown id.
    exec("UPDATE accounts SET active=0 WHERE id=2");
    EXPECT_EQ(save({{"id", 2}, {"name", "بانک"}, {"kind", "bank"}}), "error: حساب پیدا نشد");
}

TEST_F(AccountsTest, DeletionKeepsOneAccountAndMoneyItsRowsNeed) {
    // The opening balance of 5000 doesn't hold up the deletion, as no transaction refers to the
    // account.
    EXPECT_EQ(save({{"name", "x"}, {"kind", "cash"}, {"openingBalance", 5000}}), "3");
    EXPECT_EQ(del(3), "null");  // no money row: removed outright
    EXPECT_EQ(scalar("SELECT count(*) FROM accounts WHERE id=3"), "0");

    // Account 2 gets 100 and passes them on, so it ends at 0 while account 1 ends at 100.
    exec(
        "INSERT INTO transactions(kind, at, amount, account_id, to_account_id, created_at) VALUES "
        "('income', 0, 100, 2, NULL, 0), ('transfer', 0, 100, 2, 1, 0)");
    // Account 1 received a transfer: balance 100, referred to.
    EXPECT_EQ(del(1), "error: موجودی این حساب صفر نیست؛ ابتدا آن را به حساب دیگری انتقال دهید");
    EXPECT_EQ(del(2), "null");  // referred to, balance 0: hidden, rows kept
    EXPECT_EQ(scalar("SELECT active FROM accounts WHERE id=2"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions WHERE account_id=2"), "2");
    // Account 1 still holds 100, but the answer is now about the last account: that check comes
    // before the balance.
    EXPECT_EQ(del(1), "error: دستکم یک حساب باید بماند");
    EXPECT_EQ(del(99), "null");
}

// Account 1 has neither rows nor a balance here, so only being the last one can refuse it.
TEST_F(AccountsTest, TheOnlyAccountStaysEvenWithoutRows) {
    EXPECT_EQ(del(2), "null");
    EXPECT_EQ(del(1), "error: دستکم یک حساب باید بماند");
}

TEST_F(AccountsTest, CategoriesAreUniqueByKindAmongActiveOnes) {
    struct Case {
        Json input;
        std::string answer;
    };
    // Order matters here too: the name that starts as expense category 1 is accepted as income
    // category 10, and from then on moving 1 to income clashes with 10.
    const Case cases[] = {
        {{{"name", " "}, {"kind", "x"}}, "error: نام دسته را وارد کنید"},
        {{{"name", "a"}, {"kind", "Income"}}, "error: نوع دسته را انتخاب کنید"},
        {{{"name", " اجاره "}, {"kind", "expense"}}, "error: دسته «اجاره» از قبل هست"},
        {{{"name", "اجاره"}, {"kind", "income"}}, "10"},
        {{{"id", 1}, {"name", "اجاره"}, {"kind", "expense"}}, "1"},  // its own name
        {{{"id", 1}, {"name", "اجاره"}, {"kind", "income"}}, "error: دسته «اجاره» از قبل هست"},
        {{{"id", 2}, {"name", "آب"}, {"kind", "income"}}, "error: دسته پیدا نشد"},
        {{{"id", 99}, {"name", "آب"}, {"kind", "expense"}}, "error: دسته پیدا نشد"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save_category(c.input), c.answer);
    }
    EXPECT_EQ(call("delete_category", R"({"id":1})"), "null");
    EXPECT_EQ(call("delete_category", R"({"id":1})"), "null");
    EXPECT_EQ(call("delete_category", R"({"id":12345})"), "null");
    // Uniqueness counts active categories only, and the deleted one isn't revived: a new id, 11,
    // is given.
    EXPECT_EQ(save_category({{"name", "اجاره"}, {"kind", "expense"}}), "11");  // beside the deleted one
    EXPECT_THAT(call("save_category", R"({"input":[null,"a","expense",1]})"),
                ::testing::HasSubstr("invalid length 4, expected fewer elements in array"));
    // The array holds id, name and kind; the refused one before it used up no id.
    EXPECT_EQ(call("save_category", R"({"input":[null,"کرایه","expense"]})"), "12");
}

}  // namespace
}  // namespace velmora

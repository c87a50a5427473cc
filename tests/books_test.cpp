// The check of the books itself, and the shops it is run on: it finds each kind
// of broken row in a shop that is otherwise whole, and nothing in the sample
// shop, the benchmarks' generated shops or a shop written by random commands.
//   CheckBooks.*                 a table of crafted corruptions of the demo shop
//   WholeShops.*                 the sample shop built now, the generated shops large and small
//   Seeds/LedgerWalks.*          runs of random commands, the books checked as they go
//   LedgerAssertionsDeathTest.*  the ledger's own assertions are on in this build
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/restore.hpp"
#include "backup/restore_checks.hpp"
#include "commands/json.hpp"
#include "common/clock.hpp"
#include "database/copy.hpp"
#include "database/database.hpp"
#include "database/migrations.hpp"
#include "demo/demo.hpp"
#include "ledger/invoices.hpp"
#include "ledger/ledger.hpp"
#include "shop_generator.hpp"
#include "support/books.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using testing::check_books;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempDir;

// One fixed time for seeding the demo shop, so that its dates do not move with the day of the run;
// the sample shop in WholeShops is seeded with the current time instead.
constexpr std::int64_t kNow = 1717240000;

// One fault a line, so that a matcher can look for a text anywhere in the list and a failed match
// prints it whole. No faults give an empty string.
std::string joined(const std::vector<std::string>& faults) {
    std::string text;
    for (const auto& fault : faults) text += fault + "\n";
    return text;
}

// The demo shop, built once for every case; each case breaks it inside a
// transaction that is rolled back.
class CheckBooks : public ::testing::Test {
protected:
    // The folder has to exist before shop() is called, since shop() reads it. The connection ends
    // with this function, and what it wrote stays in the file for the connections that
    // faults_after() opens.
    static void SetUpTestSuite() {
        folder = new TempDir();
        const auto path = shop();
        ASSERT_TRUE(init_database(path));
        auto connection = open_connection(path);
        ASSERT_TRUE(connection) << connection.error();
        auto seeded = demo::seed_demo(*connection, kNow);
        ASSERT_TRUE(seeded) << seeded.error();
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::filesystem::path shop() { return folder->path() / "demo.db"; }

    // The faults found once `sql` has run; foreign keys are not enforced on this
    // connection, so that a dangling id can be written.
    std::vector<std::string> faults_after(std::string_view sql) {
        // Each call has its own connection, so the cases share nothing but the file.
        auto connection = db::open_raw(shop().string());
        // A step that fails is handed back as a fault of its own, so a case that expects no faults
        // cannot pass on a shop that was never opened or changed.
        if (!connection) return {"open failed: " + connection.error()};
        if (auto begun = connection->execute_batch("BEGIN"); !begun) return {"begin failed: " + begun.error()};
        // SQLite rolls back schema changes along with rows, so the cases that drop an index or add
        // a column are undone like the others.
        if (auto broken = connection->execute_batch(sql); !broken) return {"corruption failed: " + broken.error()};
        // The check runs on the same connection, inside the open transaction: the broken rows are
        // uncommitted and no other connection would see them.
        auto faults = check_books(*connection);
        (void)connection->execute_batch("ROLLBACK");
        return faults;
    }

    // Static because the suite's set-up and tear-down are static and each test gets a new fixture
    // object; a plain member could not outlive one test.
    static TempDir* folder;
};

TempDir* CheckBooks::folder = nullptr;

// The starting point for the table below: if the untouched shop had faults, a case there could
// match one that its own SQL did not cause.
TEST_F(CheckBooks, FindsNothingOnTheDemoShop) { EXPECT_THAT(faults_after(""), IsEmpty()); }

// A case passes when its text occurs among the faults, whatever else is reported with it. One
// change often breaks several rules: a line amount that is off also leaves its invoice's sum
// wrong.
TEST_F(CheckBooks, FindsEachCraftedCorruption) {
    // In the demo shop invoice 1 is the first purchase (lines 1 to 8, the first of
    // product 1 at 4000000 a unit), invoice 4 a sale and the first in its kind.
    struct Case {
        const char* what;
        const char* sql;
        // A piece of the expected message, long enough to tell the rule and the row. An empty text
        // turns the case round: the change must leave no fault at all.
        const char* fault;
    };
    // Quantities are in thousandths, so 16000 at 4000000 is (64000000000 + 500) / 1000 = 64000000.
    // The second case needs 10^15 x 10^15 / 1000 = 10^27, far above the 64-bit maximum it stores,
    // so the check has to work it out in wider arithmetic. With 900 off items of 503900000, a unit
    // cost of 4000000 becomes 4000000 x 503899100 / 503900000 = 3999992.86, rounded to 3999993.
    // Ids and figures here follow what seed_demo writes, and change with it.
    const Case cases[] = {
        {"a line amount off by one", "UPDATE invoice_items SET total_amount = total_amount + 1 WHERE id = 1",
         "rule 2: invoice_items 1: total_amount is 64000001, expected (quantity 16000 x unit_price 4000000 + 500) / "
         "1000 = 64000000"},
        {"a line amount cut to 64 bits",
         "UPDATE invoice_items SET quantity = 1000000000000000, unit_price = 1000000000000000, total_amount = "
         "9223372036854775807 WHERE id = 1",
         "expected (quantity 1000000000000000 x unit_price 1000000000000000 + 500) / 1000 = "
         "1000000000000000000000000000"},
        {"an invoice total that ignores the discount", "UPDATE invoices SET discount_amount = 5 WHERE id = 4",
         "rule 2: invoices 4: total_amount is"},
        {"an invoice's items not the sum of its lines",
         "UPDATE invoices SET items_amount = items_amount - 1, "
         "total_amount = total_amount - 1 WHERE id = 1",
         "rule 2: invoices 1: items_amount is 503899999, expected the sum of its 8 lines = 503900000"},
        {"a duplicated invoice number",
         "DROP INDEX invoices_number_idx; UPDATE invoices SET number = 1 WHERE id = (SELECT min(id) FROM invoices "
         "WHERE kind = 'sale' AND number = 2)",
         "is given more than once"},
        {"a gap in the numbers",
         "UPDATE invoices SET number = number + 1 WHERE id = (SELECT id FROM invoices WHERE "
         "kind = 'purchase' ORDER BY number DESC LIMIT 1)",
         "rule 7: invoices: the purchase numbers run 1.."},
        {"a dangling party id", "UPDATE invoices SET party_id = 999 WHERE id = 1",
         "rule 5: invoices 1: party_id 999 names no row of parties"},
        {"a dangling product id", "UPDATE stock_movements SET product_id = 999 WHERE id = 1",
         "rule 5: stock_movements 1: product_id 999 names no row of products"},
        {"a buy price from nowhere", "UPDATE products SET buy_price = 123 WHERE id = 5",
         "rule 6: products 5: buy_price is 123, expected the unit_cost"},
        {"a buy price neither the newest cost nor the typed one",
         "UPDATE products SET buy_price = buy_price + 1, own_buy_price = buy_price + 2 WHERE id = 1",
         "rule 6: products 1: buy_price is"},
        {"a buy price on a product never bought", "UPDATE products SET buy_price = 5 WHERE id = 20",
         "rule 6: products 20: buy_price is 5 with no purchase, expected own_buy_price 0"},
        {"a purchase line that forgets the discount",
         "UPDATE invoices SET discount_amount = 900, total_amount = "
         "items_amount - 900 WHERE id = 1",
         "rule 6: invoice_items 1: unit_cost of a purchase line is 4000000, expected 3999993"},
        {"an amount above the bound", "UPDATE parties SET opening_balance = 1000000000000001 WHERE id = 4",
         "rule 1: parties 4: opening_balance is 1000000000000001 (integer), expected an integer in "
         "-1000000000000000..1000000000000000"},
        {"an amount below zero", "UPDATE products SET sale_price = -1 WHERE id = 2",
         "rule 1: products 2: sale_price is -1 (integer)"},
        {"an amount stored as text", "UPDATE transactions SET amount = '12a' WHERE id = 1",
         "rule 1: transactions 1: amount is 12a (text)"},
        {"a stored balance", "ALTER TABLE parties ADD COLUMN balance INTEGER",
         "rule 3: parties.balance: a stored balance or stock"},
        {"stock below zero",
         "INSERT INTO stock_movements(product_id, quantity, kind, at) VALUES (1, -100000000, "
         "'adjust', 0)",
         "rule 2: products 1: stock"},
        {"a cancelled invoice still moving stock",
         "UPDATE invoices SET status = 'cancelled', cancelled_at = at "
         "WHERE id = 1",
         "moves stock for cancelled invoice 1"},
        {"a sale line moving another quantity",
         "UPDATE stock_movements SET quantity = quantity - 1000 WHERE id = (SELECT min(id) FROM stock_movements "
         "WHERE invoice_id = 4)",
         "rule 7: invoices 4: product"},
        {"a walk-in sale left unpaid",
         "DELETE FROM transactions WHERE invoice_id = (SELECT min(id) FROM invoices WHERE kind = 'sale' AND party_id "
         "IS NULL)",
         "left unpaid with no party to owe it"},
        {"a payment above the invoice",
         "UPDATE transactions SET amount = amount * 2 WHERE id = (SELECT min(id) FROM transactions WHERE invoice_id "
         "= 1)",
         "rule 4: invoices 1: paid"},
        {"a cleared cheque without its money row", "DELETE FROM transactions WHERE cheque_id IS NOT NULL",
         "with 0 money rows, expected 1"},
        {"a hidden account that still holds money", "UPDATE accounts SET active = 0 WHERE id = 1",
         "rule 5: accounts 1: hidden with a balance of"},
        {"a transfer to its own account",
         "UPDATE transactions SET to_account_id = account_id WHERE id = (SELECT min(id) FROM transactions WHERE kind "
         "= 'transfer')",
         "row does not move money to another account"},
        {"an expense booked under an income category",
         "UPDATE transactions SET category_id = (SELECT id FROM categories WHERE kind = 'income' LIMIT 1) WHERE id "
         "= (SELECT min(id) FROM transactions WHERE kind = 'expense')",
         "expected expense"},
        {"an unpaid receipt",
         "UPDATE transactions SET paid = 0, account_id = NULL WHERE id = (SELECT min(id) FROM "
         "transactions WHERE kind = 'receipt' AND invoice_id IS NULL)",
         "row is unpaid; only an expense waits to be paid"},
        {"an invoice dated after its writing", "UPDATE invoices SET at = created_at + 43201 WHERE id = 4",
         "rule 8: invoices 4: at"},
        {"a bounced cheque taken back, which is no fault",
         "UPDATE cheques SET status = 'pending', settled_at = NULL WHERE status = 'bounced'", ""},
    };
    for (const Case& c : cases) {
        // Names the case in a failure. The expectations below do not stop the loop, so one run
        // shows every case that fails.
        SCOPED_TRACE(c.what);
        const auto faults = faults_after(c.sql);
        // Handled apart because every string contains the empty one: HasSubstr would pass here
        // whatever the faults were.
        if (*c.fault == '\0') {
            // Still a shop whose books are kept: the check is not merely touchy.
            EXPECT_THAT(faults, IsEmpty());
            continue;
        }
        EXPECT_THAT(joined(faults), HasSubstr(c.fault));
    }
}

// A fault of one kind is spelt out a few times, then counted.
TEST_F(CheckBooks, ManyFaultsOfOneKindAreCounted) {
    // Every line is made wrong by one, far more rows than are spelt out.
    const auto faults = faults_after("UPDATE invoice_items SET total_amount = total_amount + 1");
    // The eighth row is still written in full and the ninth is not, which pins the limit at eight
    // for this kind of fault.
    EXPECT_THAT(joined(faults), HasSubstr("rule 2: invoice_items 8: total_amount is"));
    EXPECT_THAT(joined(faults), ::testing::Not(HasSubstr("rule 2: invoice_items 9: total_amount is")));
    EXPECT_THAT(joined(faults), ::testing::ContainsRegex("rule 2: invoice_items: [0-9]+ more like these"));
    // The limit is counted by kind, so the flood of line faults does not hide this one: the eight
    // lines of invoice 1 now sum to 503900008 against its stored 503900000.
    EXPECT_THAT(joined(faults), HasSubstr("rule 2: invoices 1: items_amount is"));
}

class WholeShops : public ::testing::Test {
protected:
    // Shared by the tests below. The shop is opened read-only, so checking it cannot alter it. A
    // failed ASSERT leaves only this helper, which is why each test calls it last.
    void expect_kept(const std::filesystem::path& path) {
        auto connection = db::open_read_only(path.string(), std::chrono::milliseconds(5000));
        ASSERT_TRUE(connection) << connection.error();
        EXPECT_THAT(check_books(*connection), IsEmpty());
        // And a restore would take it: every value and sum as a save writes them.
        auto bad = first_bad_value(*connection);
        // Two layers: the outer result fails when the check could not run, the inner optional
        // holds the first bad value when there is one. The message after EXPECT_FALSE is built
        // only on failure, when the inner value is there to be read.
        ASSERT_TRUE(bad) << bad.error();
        EXPECT_FALSE(*bad) << (*bad)->table << " " << (*bad)->row.value_or(0) << " " << (*bad)->column;
        auto sum = first_bad_sum(*connection);
        ASSERT_TRUE(sum) << sum.error();
        // The same two layers as above, for sums in place of single values.
        EXPECT_FALSE(*sum) << (*sum)->table << " " << (*sum)->row;
    }
    // A new folder for each test, as each has its own fixture object; the shop's file goes into
    // it.
    TempDir temp;
};

TEST_F(WholeShops, SampleShopBuiltNow) {
    const auto path = temp.path() / "sample.db";
    ASSERT_TRUE(init_database(path));
    {
        // The block ends this connection before expect_kept() opens the file again by its path.
        auto connection = open_connection(path);
        ASSERT_TRUE(connection) << connection.error();
        // Seeded at the time of the run, so a demo shop that breaks a rule only around certain
        // dates can show it here, which the fixed time of CheckBooks could not.
        auto seeded = demo::seed_demo(*connection, unix_now());
        ASSERT_TRUE(seeded) << seeded.error();
    }
    expect_kept(path);
}

// The benchmarks' ten-year shop, generated here afresh.
TEST_F(WholeShops, TenYearShopOfTheBenchmarks) {
    const auto path = temp.path() / "shop.db";
    ASSERT_TRUE(bench::generate_shop(path, bench::ShopSize{}));
    expect_kept(path);
}

// A small generated shop, quick to make: the generator keeps the rules at any
// size; its purchase lines cost what was paid for them, and an invoice without
// a party is paid in full.
TEST_F(WholeShops, SmallGeneratedShop) {
    const auto path = temp.path() / "small.db";
    ASSERT_TRUE(bench::generate_shop(path, bench::kYearOfSmallShop));
    expect_kept(path);
}

// Random commands of every kind that writes the books, on a shop that starts
// empty: each run is one fixed seed, and the books are checked every few steps,
// so that a fault shows with the commands that led to it.
class LedgerWalk : public testing::CoreTest {
protected:
    static constexpr std::int64_t kDay = 86400;

    std::int64_t pick(std::int64_t low, std::int64_t high) {  // low..high inclusive
        // The remainder is taken by hand because the standard fixes the output of mt19937 but not
        // that of its distributions, so a seed draws the same numbers with any library. For
        // pick(-50, 50) the span is 101, a remainder of 0..100 is added to -50. high must not be
        // below low: high = low - 1 would divide by zero.
        return low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
    }
    // A draw of 1..100, so 0 never happens and 100 always does.
    bool chance(int percent) { return pick(1, 100) <= percent; }
    // An id of the table, now and then one that does not exist.
    std::int64_t some(const char* table) {
        // An empty table counts as a top id of 0, so the draw is pick(1, 1) and gives 1, an id
        // with no row. Ids freed by deletes can come up too, not only the one past the top.
        const std::int64_t top = std::stoll(scalar(std::string("SELECT COALESCE(max(id), 0) FROM ") + table));
        return pick(1, top + 1);
    }
    // Mostly a row that meets the condition, when there is one.
    std::int64_t some_where(const char* table, const char* condition) {
        const std::string where = fmt::format("FROM {} WHERE {}", table, condition);
        const std::int64_t count = std::stoll(scalar("SELECT count(*) " + where));
        // The count is tested first: with no match, pick(0, count - 1) below would be asked for
        // 0..-1. Otherwise one draw in five ignores the condition, so commands also meet rows in
        // the wrong state and ids that do not exist.
        if (count == 0 || chance(20)) return some(table);
        // The order by id makes the offset name the same row on every run; without it SQLite
        // promises no order.
        return std::stoll(scalar(fmt::format("SELECT id {} ORDER BY id LIMIT 1 OFFSET {}", where, pick(0, count - 1))));
    }
    // Null stands for a field left out; when an id is given it may still be one with no row.
    Json maybe(const char* table, int percent) { return chance(percent) ? Json(some(table)) : Json(nullptr); }
    // Any second of the last sixty days, so entries are not written in the order of their dates.
    std::int64_t when() { return now - pick(0, 60 * kDay); }

    void step() {
        // Eighteen equal faces; a command with several labels comes up more often. Invoices have
        // three, products and money two each, so there are rows for the cancels, payments and
        // deletes to work on.
        switch (pick(0, 17)) {
            case 0:
            case 1: {  // a product, new or changed
                // Only thirty names, so they repeat over a long walk. Stock is in thousandths: 0
                // to 20 whole units here, while the adjustment below moves in half units.
                Json input = {{"name", "کالا " + std::to_string(pick(1, 30))},
                              {"salePrice", pick(0, 2000) * 100},
                              {"buyPrice", pick(0, 1500) * 100},
                              {"trackStock", chance(80)},
                              {"stock", pick(0, 20) * 1000}};
                // With an id the command changes that product; without one it adds a new one.
                // Parties, transactions and cheques are drawn the same way.
                if (chance(40)) input["id"] = some("products");
                run("save_product", {{"input", input}});
                break;
            }
            case 2:
                run("adjust_product_stock",
                    {{"productId", some("products")}, {"stock", pick(0, 30) * 500}, {"note", "شمارش"}});
                break;
            case 3:
                if (chance(30)) run("delete_product", {{"id", some("products")}});
                else run("save_party", {{"input", party()}});
                break;
            case 4:
                // The second draw is made only when the first fails: half the time a party goes, a
                // quarter an account goes, and a quarter an account is added, perhaps with a
                // negative opening balance.
                if (chance(50)) remove_party();
                else if (chance(50)) remove_account();
                else
                    run("save_account", {{"input",
                                          {{"name", "حساب"},
                                           {"kind", chance(50) ? "cash" : "bank"},
                                           {"openingBalance", pick(-50, 50) * 10000}}}});
                break;
            case 5:
            case 6:
            case 7: invoice(); break;
            // Aimed mostly at active invoices, so that cancels land; the stray draws of
            // some_where() also try cancelled and missing ones.
            case 8: run("cancel_invoice", {{"id", some_where("invoices", "status='active'")}}); break;
            case 9:
            case 10: money(); break;
            case 11: run("delete_transaction", {{"id", some("transactions")}, {"following", chance(50)}}); break;
            case 12: {
                std::vector<std::int64_t> dates;
                // Months of thirty days, starting up to three back. With first at now - 30 days
                // and n = 3 the dates are thirty days ago, now and thirty days ahead, so one
                // series can span past and future.
                const std::int64_t first = now - pick(0, 3) * 30 * kDay;
                for (std::int64_t m = 0, n = pick(1, 6); m < n; ++m) dates.push_back(first + m * 30 * kDay);
                run("add_monthly_expenses", {{"input",
                                              {{"kind", "expense"},
                                               {"amount", pick(1, 100) * 1000},
                                               {"accountId", some("accounts")},
                                               {"at", 0},
                                               {"categoryId", maybe("categories", 50)}}},
                                             {"dates", dates}});
                break;
            }
            case 13:
                run("pay_expense",
                    {{"id", some_where("transactions", "paid=0")}, {"accountId", some("accounts")}, {"at", when()}});
                break;
            case 14: cheque(); break;
            case 15:
                run("clear_cheque", {{"id", some_where("cheques", "status='pending'")},
                                     {"accountId", some("accounts")},
                                     {"at", when()}});
                break;
            case 16:
                if (chance(50)) run("bounce_cheque", {{"id", some_where("cheques", "status='pending'")}});
                else run("reopen_cheque", {{"id", some_where("cheques", "status<>'pending'")}});
                break;
            default: run("delete_cheque", {{"id", some("cheques")}}); break;
        }
    }

    // The expression names its table by alias, so the alias passed must be the one it is written
    // for: p for parties, a for accounts. A missing id makes scalar() answer "no rows", which
    // std::stoll would throw on, so it counts as 0.
    std::int64_t balance(std::string_view expression, const char* table, const char* alias, std::int64_t id) {
        const std::string value =
            scalar(fmt::format("SELECT {} FROM {} {} WHERE {}.id={}", expression, table, alias, alias, id));
        return value == "no rows" ? 0 : std::stoll(value);
    }

    // Now and then the party's balance is settled first, so that it may go.
    void remove_party() {
        const std::int64_t id = some("parties");
        const std::int64_t owed = balance(ledger::PARTY_BALANCE_SQL, "parties", "p", id);
        // Above zero the party owes the shop and a receipt settles it; below zero a payment does,
        // so -150000 becomes a payment of 150000. The other draws leave the balance standing, and
        // the delete is then tried on a party that still has one.
        if (owed != 0 && chance(60))
            run("save_transaction", {{"input",
                                      {{"kind", owed > 0 ? "receipt" : "payment"},
                                       {"amount", owed > 0 ? owed : -owed},
                                       {"at", when()},
                                       {"accountId", some("accounts")},
                                       {"partyId", id}}}});
        // Run whatever became of the settlement, which may itself be refused, for instance when
        // the drawn account does not exist.
        run("delete_party", {{"id", id}});
    }

    // Now and then the account is emptied into another first, so that it may go.
    void remove_account() {
        const std::int64_t id = some("accounts");
        const std::int64_t held = balance(ledger::ACCOUNT_BALANCE_SQL, "accounts", "a", id);
        // Drawn without looking at id, so it can be the same account or a missing one; the
        // transfer is then a bad request, and the books must hold all the same.
        const std::int64_t other = some("accounts");
        // The money flows towards zero: 30000 held moves out to the other account, -30000 is
        // filled by 30000 from it. The amount sent is positive either way.
        if (held != 0 && chance(60))
            run("save_transaction", {{"input",
                                      {{"kind", "transfer"},
                                       {"amount", held > 0 ? held : -held},
                                       {"at", when()},
                                       {"accountId", held > 0 ? id : other},
                                       {"toAccountId", held > 0 ? other : id}}}});
        run("delete_account", {{"id", id}});
    }

    Json party() {
        // Opening balances go both ways, a party that owes and one that is owed, and at least half
        // are zero.
        Json input = {{"name", "طرف " + std::to_string(pick(1, 20))},
                      {"kind", chance(50) ? "customer" : "supplier"},
                      {"openingBalance", chance(50) ? 0 : pick(-20, 20) * 10000}};
        if (chance(30)) input["id"] = some("parties");
        return input;
    }

    // Mostly invoices that can be saved: their payments fit the total.
    void invoice() {
        const bool sale = chance(60);
        Json items = Json::array();
        std::int64_t total = 0;
        for (std::int64_t i = 0, n = pick(1, 4); i < n; ++i) {
            // Thousandths again, up to four units, so most lines are for a fraction and their
            // amounts need rounding.
            const std::int64_t quantity = pick(1, 4000);
            // About one line in ten is free, so an invoice can come to a total of 0.
            const std::int64_t price = chance(10) ? 0 : pick(1, 300000);
            Json item = {{"quantity", quantity}, {"unitPrice", price}};
            // The rest are lines with a title and no product.
            if (chance(85)) item["productId"] = some("products");
            else item["title"] = "کرایه";
            items.push_back(item);
            // Must round as the ledger does, line by line, or the payments below would not fit the
            // invoice: 1500 at 333 is (499500 + 500) / 1000 = 500, where cutting would give 499.
            total += (quantity * price + 500) / 1000;
        }
        // At most a quarter of the total, so net is never negative; a total of 0 leaves pick(0,
        // 0), which is 0.
        const std::int64_t discount = chance(30) ? pick(0, total / 4) : 0;
        const std::int64_t net = total - discount;
        Json payments = Json::array();
        // 0 pays nothing, 1 all at once, 2 all in two parts, 3 about half. Ways 2 and 3 need a net
        // of at least 2, so that half is not 0; below that they pay nothing.
        const int way = static_cast<int>(pick(0, 3));
        if (way == 1) payments.push_back({{"accountId", some("accounts")}, {"amount", net}});
        if (way == 2 && net >= 2) {
            payments.push_back({{"accountId", some("accounts")}, {"amount", net / 2}});
            // The second part is what the first leaves, not another half, so an odd net is still
            // paid in full: 7 gives 3 and 4.
            payments.push_back({{"accountId", some("accounts")}, {"amount", net - net / 2}});
        }
        if (way == 3 && net >= 2) payments.push_back({{"accountId", some("accounts")}, {"amount", net / 2}});
        // The party is null in about a fifth of the invoices, whatever was paid. A walk-in sale
        // left unpaid is a fault to check_books(), so if the command let one through the walk
        // would stop on it.
        run("save_invoice", {{"input",
                              {{"kind", sale ? "sale" : "purchase"},
                               {"partyId", maybe("parties", 80)},
                               {"at", when()},
                               {"items", items},
                               {"discountAmount", discount},
                               {"payments", payments}}}});
    }

    void money() {
        static const char* kinds[] = {"income", "expense", "transfer", "receipt", "payment"};
        // Fields are sent whatever the kind, so an income also carries a party and a second
        // account, and the command has to cope with what does not belong. One in ten is dated up
        // to forty days ahead.
        Json input = {{"kind", kinds[pick(0, 4)]},
                      {"amount", pick(1, 500) * 1000},
                      {"at", chance(10) ? now + pick(1, 40) * kDay : when()},
                      {"accountId", some("accounts")},
                      {"toAccountId", some("accounts")},
                      {"categoryId", maybe("categories", 60)},
                      {"partyId", some("parties")},
                      {"paid", chance(80)}};
        // The kind is drawn afresh, so a change can turn an existing row into another kind, one
        // tied to an invoice or a cheque included.
        if (chance(30)) input["id"] = some("transactions");
        run("save_transaction", {{"input", input}});
    }

    void cheque() {
        // Due from thirty days ago to sixty ahead, so both overdue and future cheques are saved.
        Json input = {{"kind", chance(50) ? "received" : "issued"}, {"partyId", maybe("parties", 70)},
                      {"categoryId", maybe("categories", 50)},      {"amount", pick(1, 300) * 10000},
                      {"dueAt", now + pick(-30, 60) * kDay},        {"number", std::to_string(pick(100000, 999999))}};
        if (chance(25)) input["id"] = some("cheques");
        run("save_cheque", {{"input", input}});
    }

    // A refusal is no failure here: it is counted and logged, and the walk goes on. Whether the
    // command did right is judged by the books and, at the end, by the counts.
    void run(const char* command, const Json& args) {
        const std::string answer = call(command, args.dump());
        const bool done = !answer.starts_with("error: ");
        // The conditional picks one of the two maps, and a command not yet in it starts from 0.
        ++(done ? saved : refused)[command];
        // Refused commands are logged too, since one that wrote something before it gave up would
        // show only in the next check.
        log.push_back(fmt::format("{} {} -> {}", command, args.dump(), answer));
    }

    // The walk's steps, the books checked every `every` steps; the steps since the
    // last check that passed are shown with a fault.
    void walk(std::uint32_t seed, int steps, int every) {
        random.seed(seed);
        // Read once, so all the dates drawn in a walk are measured from the same instant.
        now = unix_now();
        for (int i = 1; i <= steps; ++i) {
            step();
            // Checks fall on each multiple of `every` and on the last step: 450 steps by 15 make
            // 30 checks, and 20 steps by 15 would check at 15 and at 20.
            if (i % every != 0 && i != steps) continue;
            auto connection = connect_main();
            const auto faults = check_books(connection);
            if (!faults.empty()) {
                std::string recent;
                for (const auto& line : log) recent += line + "\n";
                // The walk ends at the first bad check: later steps would build on broken books
                // and bury the commands that broke them.
                FAIL() << "seed " << seed << ", step " << i << ":\n" << joined(faults) << "after:\n" << recent;
            }
            // These commands have passed, so the next report starts after them.
            log.clear();
        }
    }

    // Seeded by walk() before the first draw; every helper draws from this one generator, so an
    // added or removed draw changes the rest of the walk for each seed.
    std::mt19937 random;
    std::int64_t now = 0;
    std::vector<std::string> log;
    // Counts by command name, read by the test to see that each command landed at least once.
    std::map<std::string, int> saved, refused;
};

class LedgerWalks : public LedgerWalk, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LedgerWalks, RandomCommandsKeepTheBooks) {
    walk(GetParam(), 450, 15);
    // What the commands wrote, backed up, restores.
    const auto backup = temp.path() / "walked.db";
    {
        // The connection is let go at the end of this block, before the restore works on the same
        // database.
        auto connection = connect_main();
        ASSERT_TRUE(vacuum_into_new_file(connection, backup));
    }
    auto restored = restore_worker(database, backup, now);
    EXPECT_TRUE(restored) << restored.error();
    // The walk is no walk unless every kind of write lands.
    for (const char* command :
         {"save_product", "adjust_product_stock", "save_party", "save_invoice", "cancel_invoice", "save_transaction",
          "delete_transaction", "add_monthly_expenses", "pay_expense", "save_cheque", "clear_cheque", "bounce_cheque",
          "reopen_cheque", "delete_cheque", "delete_party", "delete_account", "delete_product"})
        EXPECT_GE(saved[command], 1) << command << " landed " << saved[command] << " times, refused "
                                     << refused[command];
}

// Each seed becomes a test of its own, so one that fails can be run again alone. A new seed must
// also land every command in the list above at least once.
INSTANTIATE_TEST_SUITE_P(Seeds, LedgerWalks, ::testing::Values(20260101u, 7u, 1403u));

// What a rule takes on trust from its caller is asserted, and the build the tests
// run against keeps the assertions on.
TEST(LedgerAssertionsDeathTest, CallersPromisesAreChecked) {
    // Set before the first death test: in this style the child process runs the test program
    // afresh and does not go on from a fork, which is unreliable once threads have been started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched against what the dying process prints, so it repeats the asserted
    // condition and changes with it.
    EXPECT_DEATH(ledger::line_amount(0, 5), "quantity >= 1");
    // One above the bound with a valid quantity, so it can only be the price that stops it.
    EXPECT_DEATH(ledger::line_amount(1000, ledger::MAX_AMOUNT + 1), "unit_price <= MAX_AMOUNT");
    // A total of 0 out of 0 keeps total <= items_total true, leaving the zero divisor as the
    // promise that is broken; the next line breaks the other one, with 11 out of 10.
    EXPECT_DEATH(ledger::discounted_unit_cost(5, 0, 0), "items_total > 0");
    EXPECT_DEATH(ledger::discounted_unit_cost(5, 11, 10), "total <= items_total");
}

}  // namespace
}  // namespace velmora

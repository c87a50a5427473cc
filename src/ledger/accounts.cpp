// Accounts and categories: reading accounts with their balances, saving and
// deleting both.
#include "ledger/accounts.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

// Reads, saves and deletes accounts and categories with SQL on the caller's connection. Both
// saving functions trim and check their input first; with an id they update the matching active
// row, without one they insert a row and return its new id. Deleting leans towards keeping
// history: a category is hidden through active=0, and so is an account that money rows name, while
// an unnamed account loses its row. Hidden rows drop out of the account list and of the
// duplicate-name check.
Result<std::vector<Account>> read_accounts(db::Connection& connection) {
    // Formatted once, on the first call. The comparison a.kind='bank' yields 0 or 1, so cash
    // accounts come first and banks after them, each group in id order.
    static const std::string sql = fmt::format(
        "SELECT a.id, a.name, a.kind, a.opening_balance, a.note, {} "
        "FROM accounts a WHERE a.active=1 ORDER BY a.kind='bank', a.id",
        ACCOUNT_BALANCE_SQL);
    VTRY(db::Statement stmt, connection.prepare(sql));
    std::vector<Account> accounts;
    for (;;) {
        VTRY(bool row, stmt.step());
        if (!row) break;
        Account account;
        // The column numbers follow the SELECT list; the balance expression is formatted in last,
        // hence index 5. A change to the list has to move these numbers with it.
        VTRY(account.id, stmt.get_int64(0));
        VTRY(account.name, stmt.get_text(1));
        VTRY(account.kind, stmt.get_text(2));
        VTRY(account.opening_balance, stmt.get_int64(3));
        VTRY(account.note, stmt.get_text(4));
        VTRY(account.balance, stmt.get_int64(5));
        accounts.push_back(std::move(account));
    }
    return accounts;
}

// Returns the account's id in both cases. The text checks use the trimmed name, so a name of
// spaces alone counts as missing.
Result<std::int64_t> store_account(db::Connection& connection, const Account& account, std::int64_t now) {
    std::string name = trim(account.name);
    if (name.empty()) return fail(missing_text("نام حساب"));
    if (account.kind != "cash" && account.kind != "bank") return fail("نوع حساب را انتخاب کنید");
    if (!within_amount_bound(account.opening_balance)) return fail(too_large_text("موجودی اولیه"));
    std::string note = trim(account.note);

    constexpr std::string_view kFailed = "ذخیره حساب ناموفق بود";
    if (account.id) {
        // The stored opening balance is still counted: a bound that holds with
        // both holds with either.
        VCHECK(ensure_turnover_room(connection, TurnoverOf::Account, *account.id, magnitude(account.opening_balance)));
        auto changed = db::execute(connection,
                                   "UPDATE accounts SET name=?1, kind=?2, opening_balance=?3, note=?4 "
                                   "WHERE id=?5 AND active=1",
                                   {std::string_view(name), std::string_view(account.kind), account.opening_balance,
                                    std::string_view(note), *account.id});
        if (!changed) return fail(format_error_text(kFailed, changed.error()));
        // The update asks for active=1, so a hidden account gives zero changed rows just as an
        // unknown id does, and both end in the same sentence.
        if (*changed == 0) return fail("حساب پیدا نشد");
        return *account.id;
    }
    // Only an insert takes a new id, so the edit path above does not ask for room.
    VCHECK(ensure_id_room(connection, IdTable::Accounts));
    auto inserted = db::execute(
        connection,
        "INSERT INTO accounts(name, kind, opening_balance, note, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {std::string_view(name), std::string_view(account.kind), account.opening_balance, std::string_view(note), now});
    if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
    return db::last_insert_id(connection);
}

Result<std::int64_t> store_category(db::Connection& connection, const Category& category) {
    std::string name = trim(category.name);
    if (name.empty()) return fail(missing_text("نام دسته"));
    if (category.kind != "expense" && category.kind != "income") return fail("نوع دسته را انتخاب کنید");

    constexpr std::string_view kFailed = "ذخیره دسته ناموفق بود";
    // IS NOT also works with NULL: for a new category the test is true for every row, so all
    // active names of the kind are compared, while an edit leaves out its own row. With != a NULL
    // id would match nothing and let duplicates through. The same name may exist once under each
    // kind.
    auto taken =
        db::query_int64(connection,
                        "SELECT EXISTS(SELECT 1 FROM categories WHERE active=1 AND kind=?1 AND name=?2 "
                        "AND id IS NOT ?3)",
                        {std::string_view(category.kind), std::string_view(name), db::optional_value(category.id)});
    if (!taken) return fail(format_error_text(kFailed, taken.error()));
    if (*taken != 0) return fail(fmt::format("دسته «{}» از قبل هست", name));

    if (category.id) {
        // The kind stands in the condition and not among the values set, so a category cannot move
        // between expense and income; a different kind changes no row and is reported as not
        // found.
        auto changed = db::execute(connection, "UPDATE categories SET name=?1 WHERE id=?2 AND active=1 AND kind=?3",
                                   {std::string_view(name), *category.id, std::string_view(category.kind)});
        if (!changed) return fail(format_error_text(kFailed, changed.error()));
        if (*changed == 0) return fail("دسته پیدا نشد");
        return *category.id;
    }
    VCHECK(ensure_id_room(connection, IdTable::Categories));
    auto inserted = db::execute(connection, "INSERT INTO categories(name, kind) VALUES (?1, ?2)",
                                {std::string_view(name), std::string_view(category.kind)});
    if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
    return db::last_insert_id(connection);
}

Status remove_account(db::Connection& connection, std::int64_t id) {
    constexpr std::string_view kFailed = "حذف حساب ناموفق بود";
    // Leaves out the account itself, so a count of 0 means that no active account would remain
    // after it.
    auto others = db::query_int64(connection, "SELECT COUNT(*) FROM accounts WHERE active=1 AND id!=?1", {id});
    if (!others) return fail(format_error_text(kFailed, others.error()));
    if (*others == 0) return fail("دستکم یک حساب باید بماند");

    // Both sides of a money row count: an account named only in to_account_id is used as well.
    auto used = db::query_int64(
        connection, "SELECT EXISTS(SELECT 1 FROM transactions WHERE account_id=?1 OR to_account_id=?1)", {id});
    if (!used) return fail(format_error_text(kFailed, used.error()));
    if (*used != 0) {
        // Hiding takes the account out of read_accounts, so any balance left in it would disappear
        // from the list with it.
        VTRY(std::int64_t balance, account_balance(connection, id));
        if (balance != 0) return fail("موجودی این حساب صفر نیست؛ ابتدا آن را به حساب دیگری انتقال دهید");
        auto hidden = db::execute(connection, "UPDATE accounts SET active=0 WHERE id=?1", {id});
        if (!hidden) return fail(format_error_text(kFailed, hidden.error()));
        return {};
    }
    auto removed = db::execute(connection, "DELETE FROM accounts WHERE id=?1", {id});
    if (!removed) return fail(format_error_text(kFailed, removed.error()));
    forget_known_turnovers();  // a new account may take the id again
    return {};
}

// The count of changed rows is not looked at, so an unknown or already hidden id also ends in
// success.
Status remove_category(db::Connection& connection, std::int64_t id) {
    auto hidden = db::execute(connection, "UPDATE categories SET active=0 WHERE id=?1", {id});
    if (!hidden) return fail(format_error_text("حذف دسته ناموفق بود", hidden.error()));
    return {};
}

}  // namespace velmora::ledger

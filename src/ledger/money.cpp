// Money rows: saving by kind, monthly expense series, paying an expense and
// deleting rows.
#include "ledger/money.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {

// Gives back the id itself, so the caller stores only an id that has passed the active check.
// `label` names the missing side in the message, which is how a transfer can tell its source
// account from its destination.
Result<std::int64_t> require_account(db::Connection& connection, const std::optional<std::int64_t>& id,
                                     std::string_view label) {
    if (!id) return fail(fmt::format("{} را انتخاب کنید", label));
    VCHECK(ensure_active_row(connection, ActiveTable::Accounts, *id, "حساب پیدا نشد"));
    return *id;
}

// A row without a category is allowed and comes back as an empty optional. A given id must exist
// with the same kind, so an expense cannot be filed under an income category.
Result<std::optional<std::int64_t>> check_category_kind(db::Connection& connection,
                                                        const std::optional<std::int64_t>& id, std::string_view kind) {
    if (!id) return std::optional<std::int64_t>{};
    auto exists =
        db::query_int64(connection, "SELECT EXISTS(SELECT 1 FROM categories WHERE id=?1 AND kind=?2)", {*id, kind});
    if (!exists) return fail(format_error_text("دسته پیدا نشد", exists.error()));
    if (*exists == 0) return fail("دسته پیدا نشد");
    return id;
}

// What the callers need from the check: store_transaction compares the kind, and
// remove_transaction follows the series.
struct EditableRow {
    std::string kind;
    std::optional<std::int64_t> series;
};

// The stored kind and series of a row that may change, or the reason it may not.
Result<EditableRow> check_transaction_editable(db::Connection& connection, std::int64_t id) {
    struct Row {
        std::string kind;
        std::optional<std::int64_t> invoice, cheque, account, to_account, party, series;
    };
    // The read sits in a lambda so that a failing VTRY leaves only the lambda, and the one test
    // below puts the same message on each of them. An empty optional means that no row has this
    // id, which is kept apart from a failed read.
    auto read = [&]() -> Result<std::optional<Row>> {
        VTRY(db::Statement stmt,
             connection.prepare_cached("SELECT kind, invoice_id, cheque_id, account_id, to_account_id, party_id, "
                                       "series_id FROM transactions WHERE id=?1"));
        VCHECK(stmt.bind_all({id}));
        VTRY(bool found, stmt.step());
        if (!found) return std::optional<Row>{};
        Row row;
        VTRY(row.kind, stmt.get_text(0));
        VTRY(row.invoice, stmt.get_optional_int64(1));
        VTRY(row.cheque, stmt.get_optional_int64(2));
        VTRY(row.account, stmt.get_optional_int64(3));
        VTRY(row.to_account, stmt.get_optional_int64(4));
        VTRY(row.party, stmt.get_optional_int64(5));
        VTRY(row.series, stmt.get_optional_int64(6));
        return std::optional<Row>(std::move(row));
    }();
    if (!read) return fail(format_error_text("خواندن تراکنش ناموفق بود", read.error()));
    if (!*read) return fail("تراکنش پیدا نشد");
    const Row& row = **read;
    // Rows tied to an invoice or a cheque are changed through that record. Editing or deleting
    // them here would leave the invoice or cheque out of step with its money row.
    if (row.invoice) return fail("این ردیف پرداخت یک فاکتور است؛ برای حذف آن، فاکتور را باطل کنید");
    if (row.cheque) return fail("این ردیف از وصول یک چک آمده است؛ آن را از صفحه چکها برگردانید");
    const std::optional<std::int64_t> accounts[] = {row.account, row.to_account};
    VCHECK(ensure_row_refs_active(connection, accounts, row.party));
    return EditableRow{row.kind, row.series};
}

}  // namespace

// Checks everything before it writes, and opens no transaction of its own, so
// store_monthly_expenses can call it inside one.
Result<std::int64_t> store_transaction(db::Connection& connection, const Transaction& t, std::int64_t now) {
    VCHECK(check_required_amount(t.amount, "مبلغ"));
    VCHECK(check_date(t.at));  // an unpaid expense may lie ahead, but not past what the pages draw
    const std::string& kind = t.kind;
    // With the kind limited to these five here, the last branch below can only be an expense.
    if (kind != "income" && kind != "expense" && kind != "transfer" && kind != "receipt" && kind != "payment")
        return fail("نوع تراکنش نامعتبر است");

    // Each kind fills only the references it uses, and the row is written from these locals, not
    // from the input. An income that arrives with a party or a second account is therefore stored
    // with both null.
    std::optional<std::int64_t> account, to_account, category, party;
    bool paid = true;
    if (kind == "income") {
        VCHECK(check_not_future(t.at, now));
        VTRY(account, require_account(connection, t.account_id, "حساب"));
        VTRY(category, check_category_kind(connection, t.category_id, "income"));
    } else if (kind == "receipt" || kind == "payment") {
        VCHECK(check_not_future(t.at, now));
        VTRY(account, require_account(connection, t.account_id, "حساب"));
        if (!t.party_id) return fail("طرفحساب را انتخاب کنید");
        VCHECK(ensure_active_row(connection, ActiveTable::Parties, *t.party_id, "طرفحساب پیدا نشد"));
        party = t.party_id;
    } else if (kind == "transfer") {
        VCHECK(check_not_future(t.at, now));
        VTRY(account, require_account(connection, t.account_id, "حساب مبدأ"));
        VTRY(to_account, require_account(connection, t.to_account_id, "حساب مقصد"));
        // Both optionals hold a value here, because require_account fails on a missing id.
        if (*account == *to_account) return fail("حساب مبدأ و مقصد یکی است");
    } else {  // expense
        VTRY(category, check_category_kind(connection, t.category_id, "expense"));
        // Only an expense takes its paid flag from the input; the other kinds stay paid. An unpaid
        // expense may lie in the future and is stored without an account, even if the input names
        // one, until settle_expense sets it.
        paid = t.paid;
        if (paid) {
            VCHECK(check_not_future(t.at, now));
            VTRY(account, require_account(connection, t.account_id, "حساب"));
        }
    }
    std::string title = trim(t.title);
    std::string note = trim(t.note);
    constexpr std::string_view kFailed = "ذخیره تراکنش ناموفق بود";
    // On an edit the stored row is still counted: a bound that holds with both
    // holds with either.
    if (account) VCHECK(ensure_turnover_room(connection, TurnoverOf::Account, *account, t.amount));
    // A transfer moves its amount through two accounts, so each needs its own room.
    if (to_account) VCHECK(ensure_turnover_room(connection, TurnoverOf::Account, *to_account, t.amount));
    if (party) VCHECK(ensure_turnover_room(connection, TurnoverOf::Party, *party, t.amount));

    if (t.id) {
        // The checks above covered the new account and party. This one covers those of the stored
        // row, which the edit may be replacing.
        VTRY(EditableRow stored, check_transaction_editable(connection, *t.id));
        // The UPDATE does not write the kind, so without this test the references chosen for the
        // new kind would be saved under the old one.
        if (stored.kind != kind) return fail("نوع تراکنش قابل تغییر نیست");
        // series_id and created_at are left alone, so an edited row stays in its monthly series.
        auto updated = db::execute(connection,
                                   "UPDATE transactions SET at=?1, amount=?2, account_id=?3, to_account_id=?4, "
                                   "category_id=?5, party_id=?6, title=?7, note=?8, paid=?9 WHERE id=?10",
                                   {t.at, t.amount, db::optional_value(account), db::optional_value(to_account),
                                    db::optional_value(category), db::optional_value(party), std::string_view(title),
                                    std::string_view(note), std::int64_t{paid ? 1 : 0}, *t.id});
        if (!updated) return fail(format_error_text(kFailed, updated.error()));
        return *t.id;
    }
    // Only the insert path uses up a new id.
    VCHECK(ensure_id_room(connection, IdTable::Transactions));
    auto inserted =
        db::execute(connection,
                    "INSERT INTO transactions(kind, at, amount, account_id, to_account_id, category_id, "
                    "party_id, title, note, paid, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                    "?9, ?10, ?11)",
                    {std::string_view(kind), t.at, t.amount, db::optional_value(account),
                     db::optional_value(to_account), db::optional_value(category), db::optional_value(party),
                     std::string_view(title), std::string_view(note), std::int64_t{paid ? 1 : 0}, now});
    if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
    return db::last_insert_id(connection);
}

// The caller works out the dates. A row that fails returns before the commit, so the series is
// committed whole or not at all.
Result<std::int64_t> store_monthly_expenses(db::Connection& connection, const Transaction& input,
                                            std::span<const std::int64_t> dates, std::int64_t now) {
    if (input.kind != "expense") return fail("فقط هزینه میتواند ماهانه تکرار شود");
    if (dates.empty() || dates.size() > 120) return fail("بازه تکرار ماهانه نامعتبر است");
    constexpr std::string_view kFailed = "ثبت هزینه ماهانه ناموفق بود";
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));
    // The id of the first inserted row names the series, and that row points to itself. Three
    // dates stored as ids 51, 52 and 53 all get series_id 51.
    std::optional<std::int64_t> series;
    for (std::int64_t date : dates) {
        Transaction row = input;
        // Without an id each pass inserts. With one left in, each pass would update the same row.
        row.id.reset();
        row.at = date;
        // check_not_future serves as a plain test here and its message is dropped. A paid input
        // with one past date and two future ones gives one paid row and two unpaid.
        row.paid = input.paid && check_not_future(date, now).has_value();
        VTRY(std::int64_t id, store_transaction(connection, row, now));
        if (!series) series = id;
        auto linked = db::execute(connection, "UPDATE transactions SET series_id=?1 WHERE id=?2", {*series, id});
        if (!linked) return fail(format_error_text(kFailed, linked.error()));
    }
    if (auto committed = transaction.commit(); !committed) return fail(format_error_text(kFailed, committed.error()));
    return static_cast<std::int64_t>(dates.size());
}

Status remove_transaction(const Database& database, std::int64_t id, bool following) {
    VTRY(db::Connection connection, open_active(database));
    VTRY(EditableRow editable, check_transaction_editable(connection, id));
    const std::optional<std::int64_t> series = editable.series;
    constexpr std::string_view kFailed = "حذف تراکنش ناموفق بود";
    // `following` on a row outside any series deletes just that row.
    if (!following || !series) {
        auto removed = db::execute(connection, "DELETE FROM transactions WHERE id=?1", {id});
        if (!removed) return fail(format_error_text(kFailed, removed.error()));
        return {};
    }
    // Later means a higher id, not a later date, so editing a row's date does not change which
    // rows go. In a series of 51, 52 and 53, removing 52 checks 53 here, then deletes both and
    // keeps 51.
    auto later = [&]() -> Result<std::vector<std::int64_t>> {
        VTRY(db::Statement stmt, connection.prepare("SELECT id FROM transactions WHERE series_id=?1 AND id>?2"));
        VCHECK(stmt.bind_all({*series, id}));
        std::vector<std::int64_t> ids;
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            VTRY(std::int64_t later_id, stmt.get_int64(0));
            ids.push_back(later_id);
        }
        return ids;
    }();
    if (!later) return fail(format_error_text(kFailed, later.error()));
    // All later rows are checked before anything is deleted, so one row that may not change
    // refuses the whole request.
    for (std::int64_t later_id : *later) VCHECK(check_transaction_editable(connection, later_id));
    // `>=` takes in the chosen row too, which was checked at the top.
    auto removed = db::execute(connection, "DELETE FROM transactions WHERE series_id=?1 AND id>=?2", {*series, id});
    if (!removed) return fail(format_error_text(kFailed, removed.error()));
    return {};
}

Status settle_expense(db::Connection& connection, std::int64_t id, std::int64_t account_id, std::int64_t at,
                      std::int64_t now) {
    VCHECK(check_not_future(at, now));
    VCHECK(ensure_active_row(connection, ActiveTable::Accounts, account_id, "حساب پیدا نشد"));
    // The amount comes from the stored row, since the caller passes only the id, and the account's
    // room depends on it.
    auto amount =
        db::query_int64(connection, "SELECT amount FROM transactions WHERE id=?1 AND kind='expense' AND paid=0", {id});
    if (!amount && amount.error() != db::kNoRows)
        return fail(format_error_text("ثبت پرداخت ناموفق بود", amount.error()));
    // No such row: the update below changes nothing and says so.
    if (amount) VCHECK(ensure_turnover_room(connection, TurnoverOf::Account, account_id, *amount));
    // The payment time replaces the date the expense was entered with. The WHERE repeats the
    // unpaid condition, so an expense already paid keeps its account and date.
    auto changed = db::execute(connection,
                               "UPDATE transactions SET paid=1, account_id=?2, at=?3 WHERE id=?1 AND kind='expense' "
                               "AND paid=0",
                               {id, account_id, at});
    if (!changed) return fail(format_error_text("ثبت پرداخت ناموفق بود", changed.error()));
    // Zero changed rows covers an unknown id, a row of another kind and an expense already paid.
    if (*changed == 0) return fail("هزینه پرداختنشدهای با این مشخصات پیدا نشد");
    return {};
}

}  // namespace velmora::ledger

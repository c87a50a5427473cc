#include "ledger/money.hpp"

#include <fmt/format.h>

#include "commands/rows.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {

using Value = db::Statement::Value;

Result<std::int64_t> require_account(db::Connection& connection, const std::optional<std::int64_t>& id,
                                     std::string_view label) {
    if (!id) return fail(fmt::format("{} را انتخاب کنید", label));
    VCHECK(ensure_active_row(connection, ActiveTable::Accounts, *id, "حساب پیدا نشد"));
    return *id;
}

Result<std::optional<std::int64_t>> check_category_kind(db::Connection& connection,
                                                        const std::optional<std::int64_t>& id, std::string_view kind) {
    if (!id) return std::optional<std::int64_t>{};
    auto exists =
        db::query_int64(connection, "SELECT EXISTS(SELECT 1 FROM categories WHERE id=?1 AND kind=?2)", {*id, kind});
    if (!exists) return fail(format_error_text("دسته پیدا نشد", exists.error()));
    if (*exists == 0) return fail("دسته پیدا نشد");
    return id;
}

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
    if (row.invoice) return fail("این ردیف پرداخت یک فاکتور است؛ برای حذف آن، فاکتور را باطل کنید");
    if (row.cheque) return fail("این ردیف از وصول یک چک آمده است؛ آن را از صفحه چکها برگردانید");
    const std::optional<std::int64_t> accounts[] = {row.account, row.to_account};
    VCHECK(ensure_row_refs_active(connection, accounts, row.party));
    return EditableRow{row.kind, row.series};
}

// The list query of money rows with the caller's fixed condition, written
// straight to JSON text (a month's list holds thousands of rows).
Result<std::string> read_transactions(db::Connection& connection, std::string_view condition,
                                      std::initializer_list<Value> values) {
    static constexpr Column kColumns[] = {
        {"id", Col::Int},           {"kind", Col::Text},           {"at", Col::Int},
        {"amount", Col::Int},       {"accountId", Col::OptInt},    {"toAccountId", Col::OptInt},
        {"categoryId", Col::OptInt}, {"partyId", Col::OptInt},     {"title", Col::Text},
        {"note", Col::Text},        {"paid", Col::Bool},           {"seriesId", Col::OptInt},
        {"invoiceId", Col::OptInt}, {"invoiceNumber", Col::OptInt}, {"invoiceKind", Col::OptText},
        {"chequeId", Col::OptInt},  {"accountName", Col::OptText}, {"toAccountName", Col::OptText},
        {"categoryName", Col::OptText}, {"partyName", Col::OptText},
    };
    auto rows = query_rows_json(
        connection,
        "SELECT t.id, t.kind, t.at, t.amount, t.account_id, t.to_account_id, t.category_id, t.party_id, "
        "t.title, t.note, t.paid, t.series_id, t.invoice_id, i.number, i.kind, t.cheque_id, a.name, b.name, "
        "c.name, p.name FROM transactions t LEFT JOIN accounts a ON a.id=t.account_id LEFT JOIN accounts b "
        "ON b.id=t.to_account_id LEFT JOIN categories c ON c.id=t.category_id LEFT JOIN parties p ON "
        "p.id=t.party_id LEFT JOIN invoices i ON i.id=t.invoice_id WHERE " +
            std::string(condition),
        values, kColumns);
    if (!rows) return fail(format_error_text("خواندن تراکنشها ناموفق بود", rows.error()));
    return rows;
}

}  // namespace

Result<std::int64_t> store_transaction(db::Connection& connection, const Transaction& t, std::int64_t now) {
    VCHECK(check_required_amount(t.amount, "مبلغ"));
    const std::string& kind = t.kind;
    if (kind != "income" && kind != "expense" && kind != "transfer" && kind != "receipt" && kind != "payment")
        return fail("نوع تراکنش نامعتبر است");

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
        if (*account == *to_account) return fail("حساب مبدأ و مقصد یکی است");
    } else {  // expense
        VTRY(category, check_category_kind(connection, t.category_id, "expense"));
        paid = t.paid;
        if (paid) {
            VCHECK(check_not_future(t.at, now));
            VTRY(account, require_account(connection, t.account_id, "حساب"));
        }
    }
    std::string title = trim(t.title);
    std::string note = trim(t.note);
    constexpr std::string_view kFailed = "ذخیره تراکنش ناموفق بود";

    if (t.id) {
        VTRY(EditableRow stored, check_transaction_editable(connection, *t.id));
        if (stored.kind != kind) return fail("نوع تراکنش قابل تغییر نیست");
        auto updated = db::execute(connection,
                                   "UPDATE transactions SET at=?1, amount=?2, account_id=?3, to_account_id=?4, "
                                   "category_id=?5, party_id=?6, title=?7, note=?8, paid=?9 WHERE id=?10",
                                   {t.at, t.amount, db::optional_value(account), db::optional_value(to_account),
                                    db::optional_value(category), db::optional_value(party), std::string_view(title),
                                    std::string_view(note), std::int64_t{paid ? 1 : 0}, *t.id});
        if (!updated) return fail(format_error_text(kFailed, updated.error()));
        return *t.id;
    }
    auto inserted = db::execute(connection,
                                "INSERT INTO transactions(kind, at, amount, account_id, to_account_id, category_id, "
                                "party_id, title, note, paid, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                                "?9, ?10, ?11)",
                                {std::string_view(kind), t.at, t.amount, db::optional_value(account),
                                 db::optional_value(to_account), db::optional_value(category), db::optional_value(party),
                                 std::string_view(title), std::string_view(note), std::int64_t{paid ? 1 : 0}, now});
    if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
    return db::last_insert_id(connection);
}

Result<std::int64_t> store_monthly_expenses(db::Connection& connection, const Transaction& input,
                                            std::span<const std::int64_t> dates, std::int64_t now) {
    if (input.kind != "expense") return fail("فقط هزینه میتواند ماهانه تکرار شود");
    if (dates.empty() || dates.size() > 120) return fail("بازه تکرار ماهانه نامعتبر است");
    constexpr std::string_view kFailed = "ثبت هزینه ماهانه ناموفق بود";
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));
    std::optional<std::int64_t> series;
    for (std::int64_t date : dates) {
        Transaction row = input;
        row.id.reset();
        row.at = date;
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
    if (!following || !series) {
        auto removed = db::execute(connection, "DELETE FROM transactions WHERE id=?1", {id});
        if (!removed) return fail(format_error_text(kFailed, removed.error()));
        return {};
    }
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
    for (std::int64_t later_id : *later) VCHECK(check_transaction_editable(connection, later_id));
    auto removed =
        db::execute(connection, "DELETE FROM transactions WHERE series_id=?1 AND id>=?2", {*series, id});
    if (!removed) return fail(format_error_text(kFailed, removed.error()));
    return {};
}

namespace {

Answer save_transaction(Call& call) {
    VTRY(Record input, call.args.record("input", TRANSACTION_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_transaction(connection, Transaction::from(input), unix_now()));
    return Reply::json(id);
}

Answer list_transactions(Call& call) {
    VTRY(std::int64_t from, call.args.integer("from"));
    VTRY(std::int64_t to, call.args.integer("to"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::string rows, read_transactions(connection,
                                             "t.at>=?1 AND t.at<?2 ORDER BY t.at DESC, t.id DESC LIMIT 5000",
                                             {from, to}));
    return Reply::json_text(std::move(rows));
}

Answer pay_expense(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(std::int64_t account_id, call.args.integer("accountId"));
    VTRY(std::int64_t at, call.args.integer("at"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(check_not_future(at, unix_now()));
    VCHECK(ensure_active_row(connection, ActiveTable::Accounts, account_id, "حساب پیدا نشد"));
    auto changed = db::execute(connection,
                               "UPDATE transactions SET paid=1, account_id=?2, at=?3 WHERE id=?1 AND kind='expense' "
                               "AND paid=0",
                               {id, account_id, at});
    if (!changed) return fail(format_error_text("ثبت پرداخت ناموفق بود", changed.error()));
    if (*changed == 0) return fail("هزینه پرداختنشدهای با این مشخصات پیدا نشد");
    return Reply::null();
}

Answer add_monthly_expenses(Call& call) {
    VTRY(Record input, call.args.record("input", TRANSACTION_RECORD));
    VTRY(std::vector<std::int64_t> dates, call.args.integers("dates"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t count, store_monthly_expenses(connection, Transaction::from(input), dates, unix_now()));
    return Reply::json(count);
}

Answer list_due_expenses(Call& call) {
    VTRY(std::int64_t until, call.args.integer("until"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::string rows, read_transactions(connection,
                                             "t.kind='expense' AND t.paid=0 AND t.at<?1 ORDER BY t.at, t.id LIMIT 500",
                                             {until}));
    return Reply::json_text(std::move(rows));
}

}  // namespace

std::vector<CommandSpec> money_commands() {
    return {
        {"save_transaction", save_transaction},   {"list_transactions", list_transactions},
        {"pay_expense", pay_expense},             {"add_monthly_expenses", add_monthly_expenses},
        {"list_due_expenses", list_due_expenses},
    };
}

}  // namespace velmora::ledger

// Cheques: saving, and the moves between pending, cleared and bounced with the
// money row a clearing writes.
#include "ledger/cheques.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {

// Saves cheques and moves them between pending, cleared and bounced. Clearing and bouncing start
// from pending, and reopening leads back to it, so a cleared cheque has to be reopened before it
// can bounce or be deleted. Clearing writes one money row that carries the cheque's id; reopening
// finds and deletes the row by that same id. These two moves each run in a transaction so that the
// status and the money row change together. The small state read here serves the status checks of
// the other moves and tells a missing cheque from one in the wrong state.
struct ChequeState {
    std::string status;
    std::optional<std::int64_t> party;
    std::int64_t amount = 0;
};

// Separates three outcomes: a database error gets a sentence before its cause, a missing row gets
// its own message, and a found row is returned. The inner lambda catches the early returns of the
// read, so that the sentence is added in one place.
Result<ChequeState> read_cheque_state(db::Connection& connection, std::int64_t id) {
    auto state = [&]() -> Result<std::optional<ChequeState>> {
        VTRY(db::Statement stmt, connection.prepare("SELECT status, party_id, amount FROM cheques WHERE id=?1"));
        VCHECK(stmt.bind_all({id}));
        VTRY(bool row, stmt.step());
        if (!row) return std::optional<ChequeState>{};
        ChequeState value;
        VTRY(value.status, stmt.get_text(0));
        VTRY(value.party, stmt.get_optional_int64(1));
        VTRY(value.amount, stmt.get_int64(2));
        return std::optional<ChequeState>(std::move(value));
    }();
    if (!state) return fail(format_error_text("خواندن چک ناموفق بود", state.error()));
    if (!*state) return fail("چک پیدا نشد");
    // The first dereference opens the Result, the second the optional; both were checked just
    // above.
    return std::move(**state);
}

}  // namespace

// Inserts a cheque when the input has no id, else edits the stored one, and returns the id either
// way. An edit can change everything but the kind, and only while the cheque is pending.
Result<std::int64_t> store_cheque(db::Connection& connection, const Cheque& input, std::int64_t now) {
    // A category has to fit the cheque's direction: income for a received one, expense for an
    // issued one. Clearing a cheque without a party picks the money row's kind by the same
    // pairing.
    std::string_view category_kind;
    if (input.kind == "received") category_kind = "income";
    else if (input.kind == "issued") category_kind = "expense";
    else return fail("نوع چک نامعتبر است");
    VCHECK(check_required_amount(input.amount, "مبلغ چک"));
    VCHECK(check_date(input.due_at));

    constexpr std::string_view kFailed = "ذخیره چک ناموفق بود";
    // Stays empty when a party is given, so a category sent along with a party is dropped and NULL
    // is stored. A cheque with neither is accepted too.
    std::optional<std::int64_t> category;
    if (input.party_id) {
        VCHECK(ensure_active_row(connection, ActiveTable::Parties, *input.party_id, "طرفحساب پیدا نشد"));
    } else if (input.category_id) {
        // The active flag is not asked for, so a cheque whose category was hidden later can still
        // be saved with it.
        auto exists = db::query_int64(connection, "SELECT EXISTS(SELECT 1 FROM categories WHERE id=?1 AND kind=?2)",
                                      {*input.category_id, category_kind});
        if (!exists) return fail(format_error_text(kFailed, exists.error()));
        if (*exists == 0) return fail("دسته پیدا نشد");
        category = input.category_id;
    }
    std::string number = trim(input.number);
    std::string bank = trim(input.bank);
    std::string note = trim(input.note);

    // On an edit the stored cheque is still counted: a bound that holds with
    // both holds with either.
    if (input.party_id) VCHECK(ensure_turnover_room(connection, TurnoverOf::Party, *input.party_id, input.amount));
    if (!input.id) {
        VCHECK(ensure_id_room(connection, IdTable::Cheques));
        // The status is not among the columns, so a new row starts with the table's default.
        auto inserted = db::execute(connection,
                                    "INSERT INTO cheques(kind, party_id, category_id, amount, due_at, number, bank, "
                                    "note, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                                    {std::string_view(input.kind), db::optional_value(input.party_id),
                                     db::optional_value(category), input.amount, input.due_at, std::string_view(number),
                                     std::string_view(bank), std::string_view(note), now});
        if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
        return db::last_insert_id(connection);
    }
    // Read before the update so that a missing cheque and a settled one each get their own
    // message. What is left to make the update match no row is a different kind, which the message
    // after it names.
    VTRY(ChequeState stored, read_cheque_state(connection, *input.id));
    if (stored.status != "pending") return fail("فقط چک در جریان قابل ویرایش است");
    auto updated = db::execute(connection,
                               "UPDATE cheques SET party_id=?1, category_id=?2, amount=?3, due_at=?4, number=?5, "
                               "bank=?6, note=?7 WHERE id=?8 AND kind=?9 AND status='pending'",
                               {db::optional_value(input.party_id), db::optional_value(category), input.amount,
                                input.due_at, std::string_view(number), std::string_view(bank), std::string_view(note),
                                *input.id, std::string_view(input.kind)});
    if (!updated) return fail(format_error_text(kFailed, updated.error()));
    if (*updated == 0) return fail("نوع چک (دریافتی یا پرداختی) قابل تغییر نیست");
    return *input.id;
}

// Reads the cheque, checks it, writes the money row and sets the status, all in one transaction.
// The date is checked first because it needs no database.
Status record_cheque_clearing(db::Connection& connection, std::int64_t id, std::int64_t account_id, std::int64_t at,
                              std::int64_t now) {
    VCHECK(check_not_future(at, now));
    constexpr std::string_view kFailed = "ثبت وصول چک ناموفق بود";
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));
    VCHECK(ensure_active_row(connection, ActiveTable::Accounts, account_id, "حساب پیدا نشد"));

    // Wider than ChequeState, because the money row also takes over the category and the number.
    struct Row {
        std::string kind;
        std::optional<std::int64_t> party, category;
        std::int64_t amount = 0;
        std::string number, status;
    };
    auto read = [&]() -> Result<std::optional<Row>> {
        VTRY(db::Statement stmt, connection.prepare("SELECT kind, party_id, category_id, amount, number, status FROM "
                                                    "cheques WHERE id=?1"));
        VCHECK(stmt.bind_all({id}));
        VTRY(bool found, stmt.step());
        if (!found) return std::optional<Row>{};
        Row row;
        VTRY(row.kind, stmt.get_text(0));
        VTRY(row.party, stmt.get_optional_int64(1));
        VTRY(row.category, stmt.get_optional_int64(2));
        VTRY(row.amount, stmt.get_int64(3));
        VTRY(row.number, stmt.get_text(4));
        VTRY(row.status, stmt.get_text(5));
        return std::optional<Row>(std::move(row));
    }();
    if (!read) return fail(format_error_text(kFailed, read.error()));
    if (!*read) return fail("چک پیدا نشد");
    const Row& cheque = **read;
    // Without this check a second clearing would write a second money row for the same cheque.
    if (cheque.status != "pending") return fail("این چک در جریان نیست");
    // A party makes the row a settlement with that party, no party makes it plain income or
    // expense. Received with a party gives receipt, received without one gives income, issued with
    // a party gives payment, issued without one gives expense.
    std::string_view kind =
        cheque.kind == "received" ? (cheque.party ? "receipt" : "income") : (cheque.party ? "payment" : "expense");
    std::string title = cheque.number.empty() ? std::string("چک") : fmt::format("چک شماره {}", cheque.number);
    // The party's turnover stays as it was: the cheque's amount moves from its
    // pending cheques to its money rows.
    VCHECK(ensure_turnover_room(connection, TurnoverOf::Account, account_id, cheque.amount));
    VCHECK(ensure_id_room(connection, IdTable::Transactions));
    // The cheque_id stored here is the link by which mark_cheque_pending later finds this row and
    // its account. The row is dated with the clearing date, while created_at takes the current
    // time.
    auto inserted = db::execute(connection,
                                "INSERT INTO transactions(kind, at, amount, account_id, category_id, party_id, "
                                "cheque_id, title, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                                {kind, at, cheque.amount, account_id, db::optional_value(cheque.category),
                                 db::optional_value(cheque.party), id, std::string_view(title), now});
    if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
    // The settling date equals the date of the money row. No status condition is needed, since
    // pending was checked inside the same transaction.
    auto updated = db::execute(connection, "UPDATE cheques SET status='cleared', settled_at=?2 WHERE id=?1", {id, at});
    if (!updated) return fail(format_error_text(kFailed, updated.error()));
    if (auto committed = transaction.commit(); !committed) return fail(format_error_text(kFailed, committed.error()));
    return {};
}

// The condition on the status does the check and the change in one statement, so no transaction is
// opened. The cheque is read only afterwards, when no row changed, to choose the message.
Status mark_cheque_bounced(db::Connection& connection, std::int64_t id, std::int64_t settled_at) {
    auto changed =
        db::execute(connection, "UPDATE cheques SET status='bounced', settled_at=?2 WHERE id=?1 AND status='pending'",
                    {id, settled_at});
    if (!changed) return fail(format_error_text("ثبت برگشت چک ناموفق بود", changed.error()));
    if (*changed == 1) return {};
    // Returns here with its own error when the cheque does not exist; getting past it means the
    // cheque exists but is not pending.
    VCHECK(read_cheque_state(connection, id));
    return fail("این چک در جریان نیست");
}

Status remove_cheque(db::Connection& connection, std::int64_t id) {
    VTRY(ChequeState cheque, read_cheque_state(connection, id));
    // A cleared cheque has a money row that names it; reopening it first removes that row, so no
    // money is left behind without its cheque.
    if (cheque.status == "cleared") return fail("این چک وصول شده است؛ ابتدا وصول آن را برگردانید");
    auto removed = db::execute(connection, "DELETE FROM cheques WHERE id=?1 AND status!='cleared'", {id});
    if (!removed) return fail(format_error_text("حذف چک ناموفق بود", removed.error()));
    return {};
}

// Undoes a clearing or a bounce. All checks come before the first write, and the money row goes in
// the same transaction as the status.
Status mark_cheque_pending(db::Connection& connection, std::int64_t id) {
    constexpr std::string_view kFailed = "برگرداندن چک ناموفق بود";
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));
    VTRY(ChequeState cheque, read_cheque_state(connection, id));
    if (cheque.status == "pending") return fail("این چک در جریان است");
    // A bounced cheque counts in its party's balance again; a cleared one only
    // moves from the money rows back to the pending cheques.
    if (cheque.status == "bounced" && cheque.party)
        VCHECK(ensure_turnover_room(connection, TurnoverOf::Party, *cheque.party, cheque.amount));
    // A bounced cheque has no money row, so the result is then empty, the same as for a row
    // without an account.
    auto account = [&]() -> Result<std::optional<std::int64_t>> {
        VTRY(db::Statement stmt, connection.prepare("SELECT account_id FROM transactions WHERE cheque_id=?1"));
        VCHECK(stmt.bind_all({id}));
        VTRY(bool row, stmt.step());
        if (!row) return std::optional<std::int64_t>{};
        return stmt.get_optional_int64(0);
    }();
    if (!account) return fail(format_error_text(kFailed, account.error()));
    // A list of one, because the check takes several accounts; void_invoice passes it those of all
    // its payments.
    const std::optional<std::int64_t> accounts[] = {*account};
    // Deleting the money row changes the balance of its account, and a hidden account was hidden
    // at balance 0, so the account has to be active first.
    VCHECK(ensure_row_refs_active(connection, accounts, cheque.party));
    // For a bounced cheque this deletes nothing, which is not an error.
    auto removed = db::execute(connection, "DELETE FROM transactions WHERE cheque_id=?1", {id});
    if (!removed) return fail(format_error_text(kFailed, removed.error()));
    auto reset = db::execute(connection, "UPDATE cheques SET status='pending', settled_at=NULL WHERE id=?1", {id});
    if (!reset) return fail(format_error_text(kFailed, reset.error()));
    if (auto committed = transaction.commit(); !committed) return fail(format_error_text(kFailed, committed.error()));
    return {};
}

}  // namespace velmora::ledger

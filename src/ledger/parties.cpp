// Customers and suppliers: saving, deleting, and the lines of a statement.
#include "ledger/parties.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {
// Keeps the characters 0 to 9 in their order and drops every other byte, so "12-34 (5)" becomes
// "12345". Text without such digits gives an empty string, which store_party accepts.
std::string ascii_digits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}
}  // namespace

// Writes the opening balance but not the `balance` field of the input. An id selects the update
// path; without one a new row is inserted.
Result<std::int64_t> store_party(db::Connection& connection, const Party& party, std::int64_t now) {
    std::string name = trim(party.name);
    if (name.empty()) return fail(missing_text("نام طرفحساب"));
    if (party.kind != "customer" && party.kind != "supplier") return fail("نوع طرفحساب را انتخاب کنید");
    // The opening balance is signed, positive when the party owes the shop. The turnover check
    // below therefore takes its magnitude.
    if (!within_amount_bound(party.opening_balance)) return fail(too_large_text("مانده اولیه"));
    std::string phone = ascii_digits(party.phone);
    std::string address = trim(party.address);
    std::string note = trim(party.note);

    constexpr std::string_view kFailed = "ذخیره طرفحساب ناموفق بود";
    if (party.id) {
        // The stored opening balance is still counted: a bound that holds with
        // both holds with either.
        VCHECK(ensure_turnover_room(connection, TurnoverOf::Party, *party.id, magnitude(party.opening_balance)));
        // The condition on `active` makes a hidden party count as not found. created_at is not
        // touched, so the opening line of the statement keeps its date.
        auto changed =
            db::execute(connection,
                        "UPDATE parties SET name=?1, phone=?2, address=?3, note=?4, kind=?5, "
                        "opening_balance=?6 WHERE id=?7 AND active=1",
                        {std::string_view(name), std::string_view(phone), std::string_view(address),
                         std::string_view(note), std::string_view(party.kind), party.opening_balance, *party.id});
        if (!changed) return fail(format_error_text(kFailed, changed.error()));
        if (*changed == 0) return fail("طرفحساب پیدا نشد");
        return *party.id;
    }
    VCHECK(ensure_id_room(connection, IdTable::Parties));
    auto inserted = db::execute(connection,
                                "INSERT INTO parties(name, phone, address, note, kind, opening_balance, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                {std::string_view(name), std::string_view(phone), std::string_view(address),
                                 std::string_view(note), std::string_view(party.kind), party.opening_balance, now});
    if (!inserted) return fail(format_error_text(kFailed, inserted.error()));
    return db::last_insert_id(connection);
}

Status remove_party(db::Connection& connection, std::int64_t id) {
    constexpr std::string_view kFailed = "حذف طرفحساب ناموفق بود";
    // A balance of 0 does not rule out a pending cheque: in the statement a sale of 500 and a
    // pending received cheque of 500 add up to 0. Hence the separate test.
    auto pending = db::query_int64(connection,
                                   "SELECT EXISTS(SELECT 1 FROM cheques WHERE party_id=?1 AND status='pending')", {id});
    if (!pending) return fail(format_error_text(kFailed, pending.error()));
    if (*pending != 0) return fail("این طرفحساب چک در جریان دارد");
    VTRY(std::int64_t balance, party_balance(connection, id));
    if (balance != 0) return fail("مانده این طرفحساب صفر نیست؛ ابتدا حساب را تسویه کنید");
    // The row is hidden, not deleted, so invoices, money rows and cheques that carry its id still
    // find it.
    auto hidden = db::execute(connection, "UPDATE parties SET active=0 WHERE id=?1", {id});
    if (!hidden) return fail(format_error_text(kFailed, hidden.error()));
    return {};
}

// Gives the signed lines without a running total; adding up the amounts in order gives one.
Result<std::vector<StatementRow>> read_party_statement(db::Connection& connection, std::int64_t party_id) {
    std::vector<StatementRow> rows;
    {
        // The block ends this statement before the next one is prepared. The query does not ask
        // for an active party, so the statement of a hidden one can still be read.
        auto head = connection.prepare("SELECT opening_balance, created_at FROM parties WHERE id=?1");
        if (!head || !head->bind_all({party_id})) return fail("طرفحساب پیدا نشد");
        auto found = head->step();
        if (!found || !*found) return fail("طرفحساب پیدا نشد");
        auto opening = head->get_int64(0);
        auto created = head->get_int64(1);
        if (!opening || !created) return fail("طرفحساب پیدا نشد");
        // An opening balance of 0 adds no line. Otherwise the line is dated by the party's
        // creation and stands first whatever the dates of the others; it has no ref_id because no
        // invoice, money row or cheque lies behind it.
        if (*opening != 0) rows.push_back({*created, "opening", std::nullopt, "", "", *opening});
    }

    // Three selects share one column layout, so their columns must stay in step. A sale, payment
    // or issued cheque counts up, the rest down: a sale of 500, a receipt of 200 and a pending
    // issued cheque of 100 leave 400 owed. Lines of the same time are sorted by the seventh
    // column, invoices first, then money rows, then cheques, and after that by id.
    auto read = [&]() -> Status {
        VTRY(db::Statement stmt,
             connection.prepare(
                 "SELECT at, kind, id, CAST(number AS TEXT), note, "
                 "CASE WHEN kind='sale' THEN total_amount ELSE -total_amount END, 0 "
                 "FROM invoices WHERE party_id=?1 AND status='active' "
                 "UNION ALL "
                 "SELECT at, kind, id, '', title, CASE WHEN kind='payment' THEN amount ELSE -amount END, 1 "
                 "FROM transactions WHERE party_id=?1 AND kind IN ('receipt','payment') AND paid=1 "
                 "UNION ALL "
                 "SELECT created_at, 'cheque_' || kind, id, number, note, "
                 "CASE WHEN kind='issued' THEN amount ELSE -amount END, 2 "
                 "FROM cheques WHERE party_id=?1 AND status='pending' "
                 "ORDER BY 1, 7, 3"));
        VCHECK(stmt.bind_all({party_id}));
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            StatementRow item;
            // Columns are read by position. The seventh only serves the sorting and is not read.
            VTRY(item.at, stmt.get_int64(0));
            VTRY(item.kind, stmt.get_text(1));
            VTRY(item.ref_id, stmt.get_int64(2));
            VTRY(item.number, stmt.get_text(3));
            VTRY(item.title, stmt.get_text(4));
            VTRY(item.amount, stmt.get_int64(5));
            rows.push_back(std::move(item));
        }
        return {};
    }();
    if (!read) return fail(format_error_text(kStatementFailed, read.error()));
    return rows;
}

}  // namespace velmora::ledger

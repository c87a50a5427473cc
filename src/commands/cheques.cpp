// The commands of cheques: the lists, saving, deleting, clearing, bouncing
// and reopening.
#include "ledger/cheques.hpp"
#include "commands/handlers.hpp"
#include "commands/records.hpp"
#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace velmora {

using namespace ledger;

namespace {

using Value = db::Statement::Value;

// The cheque list with the caller's fixed filter, written straight to JSON text.
Result<std::string> read_cheques(db::Connection& connection, std::string_view filter,
                                 std::initializer_list<Value> values) {
    // The rows are paired with this list by position: the SELECT gives the columns no aliases, and
    // "partyName" is simply its twelfth expression, p.name. A column added to the query must be
    // added here at the same place. The Opt kinds mark values that can be NULL, such as the names
    // behind the LEFT JOINs.
    static constexpr Column kColumns[] = {
        {"id", Col::Int},
        {"kind", Col::Text},
        {"partyId", Col::OptInt},
        {"categoryId", Col::OptInt},
        {"amount", Col::Int},
        {"dueAt", Col::Int},
        {"number", Col::Text},
        {"bank", Col::Text},
        {"note", Col::Text},
        {"status", Col::Text},
        {"settledAt", Col::OptInt},
        {"partyName", Col::OptText},
        {"categoryName", Col::OptText},
        {"accountName", Col::OptText},
    };
    // The filter is pasted in straight after WHERE, so it has to start with a condition and may go
    // on with ORDER BY and LIMIT. It becomes part of the SQL text, so values from the page belong
    // in `values`, bound to ?1 and onwards. The LEFT JOINs keep cheques that have no party or
    // category, and the account name is NULL while no transaction refers to the cheque.
    auto rows = query_rows_json(connection,
                                "SELECT c.id, c.kind, c.party_id, c.category_id, c.amount, c.due_at, c.number, "
                                "c.bank, c.note, c.status, c.settled_at, p.name, g.name, (SELECT a.name FROM "
                                "transactions t JOIN accounts a ON a.id=t.account_id WHERE t.cheque_id=c.id) FROM "
                                "cheques c LEFT JOIN parties p ON p.id=c.party_id LEFT JOIN categories g ON "
                                "g.id=c.category_id WHERE " +
                                    std::string(filter),
                                values, kColumns);
    if (!rows) return fail(format_error_text("خواندن چکها ناموفق بود", rows.error()));
    return rows;
}

Answer list_cheques(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // The leading 1 is a condition that holds for every row, since the query always ends in WHERE.
    // Pending cheques sort first because the comparison gives 0 for them, earliest due first; the
    // rest follow with the latest due first, as their date is negated. Pending cheques due at 100
    // and 300 and cleared ones due at 200 and 400 come out as 100, 300, 400, 200.
    VTRY(std::string rows, read_cheques(connection,
                                        "1 ORDER BY c.status!='pending', CASE WHEN c.status='pending' THEN c.due_at "
                                        "ELSE -c.due_at END, c.id LIMIT 2000",
                                        {}));
    return Reply::json_text(std::move(rows));
}

Answer list_due_cheques(Call& call) {
    VTRY(std::int64_t until, call.args.integer("until"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // The bound is exclusive: with `until` at 1000 a pending cheque due at 999 is listed and one
    // due at 1000 is not.
    VTRY(std::string rows,
         read_cheques(connection, "c.status='pending' AND c.due_at<?1 ORDER BY c.due_at, c.id LIMIT 500", {until}));
    return Reply::json_text(std::move(rows));
}

Answer save_cheque(Call& call) {
    // The whole record is decoded before the database is opened, so malformed input is answered
    // without touching the file.
    VTRY(Record input, call.args.record("input", CHEQUE_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_cheque(connection, cheque_from(input), unix_now()));
    return Reply::json(id);
}

Answer delete_cheque(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(remove_cheque(connection, id));
    return Reply::null();
}

Answer clear_cheque(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(std::int64_t account_id, call.args.integer("accountId"));
    VTRY(std::int64_t at, call.args.integer("at"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // Two times go in: `at` is the moment the page gives for the clearing, the other is the
    // clock's time of this call.
    VCHECK(record_cheque_clearing(connection, id, account_id, at, unix_now()));
    return Reply::null();
}

Answer bounce_cheque(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(mark_cheque_bounced(connection, id, unix_now()));
    return Reply::null();
}

Answer reopen_cheque(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(mark_cheque_pending(connection, id));
    return Reply::null();
}

}  // namespace

// The names are the keys by which the dispatcher finds a handler, and it keeps them as views, so
// they must be literals or text that outlives it.
std::vector<CommandSpec> cheque_commands() {
    return {
        {"list_cheques", list_cheques, Access::read},    {"list_due_cheques", list_due_cheques, Access::read},
        {"save_cheque", save_cheque, Access::write},     {"delete_cheque", delete_cheque, Access::write},
        {"clear_cheque", clear_cheque, Access::write},   {"bounce_cheque", bounce_cheque, Access::write},
        {"reopen_cheque", reopen_cheque, Access::write},
    };
}

}  // namespace velmora

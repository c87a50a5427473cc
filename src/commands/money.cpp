// The commands of money rows: saving, the month's list, unpaid expenses and
// their payment, monthly series and deletion.
#include "ledger/money.hpp"
#include "commands/handlers.hpp"
#include "commands/records.hpp"
#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace velmora {

using namespace ledger;

namespace {

using Value = db::Statement::Value;

// The list query of money rows with the caller's fixed condition, written
// straight to JSON text (a month's list holds thousands of rows).
Result<std::string> read_transactions(db::Connection& connection, std::string_view condition,
                                      std::initializer_list<Value> values) {
    // Answers the commands of money rows: a handler reads its arguments, gets the active file's
    // database and passes the work to a ledger function or to the shared list query. Both lists go
    // through read_transactions, which pairs this column table with the SELECT by position, so an
    // entry added or moved here needs the same change in the query. The lists go out as finished
    // JSON text, while saving commands answer with an id or a count. The table at the end ties the
    // command names to the handlers and their access.
    static constexpr Column kColumns[] = {
        {"id", Col::Int},
        {"kind", Col::Text},
        {"at", Col::Int},
        {"amount", Col::Int},
        {"accountId", Col::OptInt},
        {"toAccountId", Col::OptInt},
        {"categoryId", Col::OptInt},
        {"partyId", Col::OptInt},
        {"title", Col::Text},
        {"note", Col::Text},
        {"paid", Col::Bool},
        {"seriesId", Col::OptInt},
        {"invoiceId", Col::OptInt},
        {"invoiceNumber", Col::OptInt},
        {"invoiceKind", Col::OptText},
        {"chequeId", Col::OptInt},
        {"accountName", Col::OptText},
        {"toAccountName", Col::OptText},
        {"categoryName", Col::OptText},
        {"partyName", Col::OptText},
    };
    // The left joins keep a row that has no account, category, party or invoice; the joined names
    // and numbers are then null, hence their optional column kinds. accounts is joined twice, for
    // the two sides of a transfer. The condition ends the statement, so it also carries the order
    // and the limit, and its ?1 and ?2 are filled from values.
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

// Hands on the first eleven fields of the record; names and invoice links sent along with them are
// dropped by transaction_from. The answer is the id that store_transaction gives back.
Answer save_transaction(Call& call) {
    VTRY(Record input, call.args.record("input", TRANSACTION_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_transaction(connection, transaction_from(input), unix_now()));
    return Reply::json(id);
}

// The range is half open: with from 100 and to 200, a row at 200 belongs to the next range, so
// neighbouring months share no row. The newest rows come first, so past 5000 rows it is the oldest
// that are cut. The id settles the order of rows with the same time.
Answer list_transactions(Call& call) {
    VTRY(std::int64_t from, call.args.integer("from"));
    VTRY(std::int64_t to, call.args.integer("to"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::string rows,
         read_transactions(connection, "t.at>=?1 AND t.at<?2 ORDER BY t.at DESC, t.id DESC LIMIT 5000", {from, to}));
    return Reply::json_text(std::move(rows));
}

// Two times are passed on: the one the caller gives for the payment, and the present time.
Answer pay_expense(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(std::int64_t account_id, call.args.integer("accountId"));
    VTRY(std::int64_t at, call.args.integer("at"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(settle_expense(connection, id, account_id, at, unix_now()));
    return Reply::null();
}

// One record serves as the pattern for the whole list of dates. The answer is the count from
// store_monthly_expenses, not the ids of the rows.
Answer add_monthly_expenses(Call& call) {
    VTRY(Record input, call.args.record("input", TRANSACTION_RECORD));
    VTRY(std::vector<std::int64_t> dates, call.args.integers("dates"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t count, store_monthly_expenses(connection, transaction_from(input), dates, unix_now()));
    return Reply::json(count);
}

// Takes unpaid expenses dated before until, which is itself left out. The oldest come first, so
// the limit of 500 drops the latest ones.
Answer list_due_expenses(Call& call) {
    VTRY(std::int64_t until, call.args.integer("until"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::string rows,
         read_transactions(connection, "t.kind='expense' AND t.paid=0 AND t.at<?1 ORDER BY t.at, t.id LIMIT 500",
                           {until}));
    return Reply::json_text(std::move(rows));
}

// Passes on the database itself, not an open connection as the other handlers here do.
Answer delete_transaction(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(bool following, call.args.boolean("following"));
    VTRY(Database database, call.database());
    VCHECK(remove_transaction(database, id, following));
    return Reply::null();
}

}  // namespace

std::vector<CommandSpec> money_commands() {
    return {
        {"save_transaction", save_transaction, Access::write},
        {"list_transactions", list_transactions, Access::read},
        {"pay_expense", pay_expense, Access::write},
        {"add_monthly_expenses", add_monthly_expenses, Access::write},
        {"list_due_expenses", list_due_expenses, Access::read},
        {"delete_transaction", delete_transaction, Access::write},
    };
}

}  // namespace velmora

// The commands of customers and suppliers: list_parties, save_party,
// delete_party, get_party_statement.
#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/records.hpp"
#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "ledger/ledger.hpp"
#include "ledger/parties.hpp"

namespace velmora {

using namespace ledger;

namespace {

// Answers the commands of parties: the list comes straight from a query as JSON text, while the
// statement is built row by row because its running balance needs the rows before it. Saving and
// deleting are left to the ledger functions, which get an open connection to the active file. The
// list shows active parties, sorted by name and then by id.
Answer list_parties(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // Formatted once, on the first call, and kept for later ones. The balance expression fills the
    // eighth place of the SELECT, which must stay in line with the last entry of kColumns.
    static const std::string sql = fmt::format(
        "SELECT p.id, p.name, p.phone, p.address, p.note, p.kind, p.opening_balance, {} "
        "FROM parties p WHERE p.active=1 ORDER BY p.name, p.id",
        PARTY_BALANCE_SQL);
    static constexpr Column kColumns[] = {
        {"id", Col::Int},    {"name", Col::Text}, {"phone", Col::Text},         {"address", Col::Text},
        {"note", Col::Text}, {"kind", Col::Text}, {"openingBalance", Col::Int}, {"balance", Col::Int},
    };
    auto rows = query_rows_json(connection, sql, {}, kColumns);
    if (!rows) return fail(format_error_text("خواندن طرفحسابها ناموفق بود", rows.error()));
    return Reply::json_text(std::move(*rows));
}

// Answers with the id from store_party, so the page learns which record was written.
Answer save_party(Call& call) {
    VTRY(Record input, call.args.record("input", PARTY_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_party(connection, party_from(input), unix_now()));
    return Reply::json(id);
}

Answer delete_party(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(remove_party(connection, id));
    return Reply::null();
}

Answer get_party_statement(Call& call) {
    VTRY(std::int64_t party_id, call.args.integer("partyId"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::vector<StatementRow> rows, read_party_statement(connection, party_id));

    Json list = Json::array();
    // Starts from zero, so whatever the balance should contain has to come in as a row. Amounts of
    // 500, -200 and 100 give balances of 500, 300 and 400; another order of rows would change the
    // balances in between.
    std::int64_t running = 0;
    for (const StatementRow& row : rows) {
        // The builtin reports an overflow instead of leaving it undefined, as plain signed
        // addition would. The whole statement then fails, and no partial list is sent.
        if (__builtin_add_overflow(running, row.amount, &running))
            return fail(format_error_text(kStatementFailed, "integer overflow"));
        Json json = Json::object();
        json["at"] = row.at;
        json["kind"] = row.kind;
        // Both branches are made Json so that the conditional has one type; a row without a
        // reference gets null.
        json["refId"] = row.ref_id ? Json(*row.ref_id) : Json(nullptr);
        json["number"] = row.number;
        json["title"] = row.title;
        json["amount"] = row.amount;
        json["balance"] = running;
        list.push_back(std::move(json));
    }
    return Reply::json(std::move(list));
}

}  // namespace

std::vector<CommandSpec> party_commands() {
    return {
        {"list_parties", list_parties, Access::read},
        {"save_party", save_party, Access::write},
        {"delete_party", delete_party, Access::write},
        {"get_party_statement", get_party_statement, Access::read},
    };
}

}  // namespace velmora

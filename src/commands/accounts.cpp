// The commands of accounts and categories: list_accounts, save_account,
// delete_account, list_categories, save_category, delete_category.
#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/records.hpp"
#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "ledger/accounts.hpp"

namespace velmora {

using namespace ledger;

namespace {

// Answers the account and category commands. A handler reads its arguments first, so a bad
// argument fails before the database is opened, then gets a connection from open_active, calls the
// ledger function and wraps the outcome in a Reply. A step that fails ends the command with that
// failure. Saves reply with the row id, deletes with null and lists with an array of rows. The
// handlers are private here and are reached through the table that account_commands returns.
Json account_json(const Account& account) {
    Json json = Json::object();
    json["id"] = account.id.value_or(0);
    json["name"] = account.name;
    json["kind"] = account.kind;
    json["openingBalance"] = account.opening_balance;
    json["note"] = account.note;
    json["balance"] = account.balance;
    return json;
}

// Only a failed read gets the heading text in front of its error; a failure to open the database
// is passed on as it came.
Answer list_accounts(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    auto accounts = read_accounts(connection);
    if (!accounts) return fail(format_error_text("خواندن حسابها ناموفق بود", accounts.error()));
    Json list = Json::array();
    for (const Account& account : *accounts) list.push_back(account_json(account));
    return Reply::json(std::move(list));
}

Answer save_account(Call& call) {
    VTRY(Record input, call.args.record("input", ACCOUNT_RECORD));
    VTRY(Database database, call.database());
    // The time is taken once, before the connection is opened, and handed to store_account, which
    // reads no other time from this handler.
    std::int64_t now = unix_now();
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_account(connection, account_from(input), now));
    return Reply::json(id);
}

Answer delete_account(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(remove_account(connection, id));
    return Reply::null();
}

Answer save_category(Call& call) {
    VTRY(Record input, call.args.record("input", CATEGORY_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_category(connection, category_from(input)));
    return Reply::json(id);
}

Answer list_categories(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // These names and their order repeat the SELECT list below, so a column added to one must be
    // added to the other. Categories with active other than 1 are left out.
    static constexpr Column kColumns[] = {{"id", Col::Int}, {"name", Col::Text}, {"kind", Col::Text}};
    auto rows = query_rows_json(connection, "SELECT id, name, kind FROM categories WHERE active=1 ORDER BY kind, id",
                                {}, kColumns);
    if (!rows) return fail(format_error_text("خواندن دستهها ناموفق بود", rows.error()));
    return Reply::json_text(std::move(*rows));
}

Answer delete_category(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(remove_category(connection, id));
    return Reply::null();
}

}  // namespace

// Ties each command name to its handler and access: the two lists ask for read, the four that
// change rows for write. A new handler cannot be called from outside until it has an entry here.
std::vector<CommandSpec> account_commands() {
    return {
        {"list_accounts", list_accounts, Access::read},    {"save_account", save_account, Access::write},
        {"delete_account", delete_account, Access::write}, {"list_categories", list_categories, Access::read},
        {"save_category", save_category, Access::write},   {"delete_category", delete_category, Access::write},
    };
}

}  // namespace velmora

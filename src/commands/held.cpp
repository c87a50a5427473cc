// Commands of the bookkeeping areas whose bodies live with the dispatcher.
#include "commands/handlers.hpp"
#include "commands/rows.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "ledger/money.hpp"
#include "ledger/parties.hpp"
#include "ledger/products.hpp"
#include "ledger/records.hpp"

namespace velmora {
namespace {

// Gives only the categories with active=1, grouped by kind and in id order within each kind.
Answer list_categories(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // The entries pair with the selected columns by position, so a column added to or moved in the
    // query must change here too.
    static constexpr Column kColumns[] = {{"id", Col::Int}, {"name", Col::Text}, {"kind", Col::Text}};
    auto rows =
        query_rows_json(connection, "SELECT id, name, kind FROM categories WHERE active=1 ORDER BY kind, id", {}, kColumns);
    if (!rows) return fail(format_error_text("خواندن دستهها ناموفق بود", rows.error()));
    return Reply::json_text(std::move(*rows));
}

// The input is read before the database is opened, so malformed arguments end the call without
// touching a file. The answer is the id that store_party returns.
Answer save_party(Call& call) {
    VTRY(Record input, call.args.record("input", ledger::PARTY_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, ledger::store_party(connection, ledger::Party::from(input), unix_now()));
    return Reply::json(id);
}

Answer delete_product_image(Call& call) {
    VTRY(std::int64_t product_id, call.args.integer("productId"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(ledger::remove_product_image(connection, product_id));
    return Reply::null();
}

// Hands over the Database itself, not an open connection as the other handlers here do, so this
// function opens none of its own.
Answer delete_transaction(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(bool following, call.args.boolean("following"));
    VTRY(Database database, call.database());
    VCHECK(ledger::remove_transaction(database, id, following));
    return Reply::null();
}

// The backup folder always lives in the main file, also while the sample shop is open.
Answer set_backup_destination(Call& call) {
    VTRY(std::string destination, call.args.text("destination"));
    VTRY(Database database, call.database());
    // The statement is bound to a view of this string, so it has to outlive the lambda below. A
    // destination of nothing but white space is stored as an empty value; it neither fails nor
    // removes the row.
    std::string trimmed = trim(destination);
    VTRY(db::Connection connection, open_connection(database.main_path()));
    // VTRY inside the lambda leaves only the lambda, so a failed prepare and a failed execute both
    // reach the check below and get the same message.
    auto written = [&]() -> Result<std::int64_t> {
        VTRY(db::Statement stmt, connection.prepare("INSERT INTO quorva_settings(key, value) VALUES "
                                                    "('backup_destination', ?1) ON CONFLICT(key) DO UPDATE SET "
                                                    "value=excluded.value"));
        return stmt.execute({std::string_view(trimmed)});
    }();
    if (!written) return fail(format_error_text("ذخیره مقصد پشتیبان ناموفق بود", written.error()));
    return Reply::null();
}

}  // namespace

// The handlers have internal linkage, so other source files can reach them only through this
// table.
std::vector<CommandSpec> held_commands() {
    return {
        {"list_categories", list_categories},
        {"save_party", save_party},
        {"delete_product_image", delete_product_image},
        {"delete_transaction", delete_transaction},
        {"set_backup_destination", set_backup_destination},
    };
}

}  // namespace velmora

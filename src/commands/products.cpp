// The commands of products: the list, saving and deleting, stock counts and
// movements, and pictures.
#include <chrono>

#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/records.hpp"
#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "ledger/ledger.hpp"
#include "ledger/products.hpp"

namespace velmora {

using namespace ledger;

namespace {

// Answers the commands of products: the two lists come straight from queries as JSON text, and the
// other commands pass their arguments to ledger functions over a connection to the active file.
// Pictures are timed in milliseconds by this clock, which gives 0 for a time before 1970; saving a
// product and setting its stock use unix_now() instead. The product list carries a picture's
// version but not its bytes, which are fetched by a command of their own.
std::int64_t unix_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Answer list_products(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // Built once, on the first call. The stock expression fills the ninth place, and the subquery
    // after it gives null for a product without a picture, which is why imageVersion is optional.
    // Products that are not active are left out.
    static const std::string sql = fmt::format(
        "SELECT pr.id, pr.code, pr.name, pr.unit, pr.sale_price, pr.buy_price, pr.track_stock, pr.low_stock, {}, "
        "(SELECT version FROM product_images pi WHERE pi.product_id=pr.id) "
        "FROM products pr WHERE pr.active=1 ORDER BY pr.name, pr.id",
        PRODUCT_STOCK_SQL);
    // Matched with the SELECT by position, ten entries for ten columns, so the two must be changed
    // together.
    static constexpr Column kColumns[] = {
        {"id", Col::Int},        {"code", Col::Text},           {"name", Col::Text},       {"unit", Col::Text},
        {"salePrice", Col::Int}, {"buyPrice", Col::Int},        {"trackStock", Col::Bool}, {"lowStock", Col::Int},
        {"stock", Col::Int},     {"imageVersion", Col::OptInt},
    };
    auto rows = query_rows_json(connection, sql, {}, kColumns);
    if (!rows) return fail(format_error_text("خواندن کالاها ناموفق بود", rows.error()));
    return Reply::json_text(std::move(*rows));
}

// The whole decoded record goes to store_product, including the stock and imageVersion the page
// sent. The answer is the id it returns.
Answer save_product(Call& call) {
    VTRY(Record input, call.args.record("input", PRODUCT_RECORD));
    VTRY(Database database, call.database());
    std::int64_t now = unix_now();
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_product(connection, product_from(input), now));
    return Reply::json(id);
}

Answer delete_product(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(remove_product(connection, id));
    return Reply::null();
}

// Passes the stock figure on as it came: the handler neither reads the present stock nor works out
// a difference.
Answer adjust_product_stock(Call& call) {
    VTRY(std::int64_t product_id, call.args.integer("productId"));
    VTRY(std::int64_t stock, call.args.integer("stock"));
    VTRY(std::string note, call.args.text("note"));
    VTRY(Database database, call.database());
    std::int64_t now = unix_now();
    VTRY(db::Connection connection, open_active(database));
    VCHECK(set_product_stock(connection, product_id, stock, note, now));
    return Reply::null();
}

// Gives the latest 500 movements of one product, newest first, with the id deciding between
// movements of the same time. Older ones are cut without a sign in the answer.
Answer list_stock_movements(Call& call) {
    VTRY(std::int64_t product_id, call.args.integer("productId"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    static constexpr Column kColumns[] = {
        {"id", Col::Int},    {"quantity", Col::Int}, {"kind", Col::Text}, {"invoiceNumber", Col::OptInt},
        {"note", Col::Text}, {"at", Col::Int},
    };
    // The invoice number is looked up by a subquery, so a movement without an invoice stays in the
    // list with a null number. The product id is bound to ?1.
    auto rows = query_rows_json(connection,
                                "SELECT m.id, m.quantity, m.kind, (SELECT number FROM invoices i WHERE "
                                "i.id=m.invoice_id), m.note, m.at FROM stock_movements m WHERE m.product_id=?1 "
                                "ORDER BY m.at DESC, m.id DESC LIMIT 500",
                                {product_id}, kColumns);
    if (!rows) return fail(format_error_text("خواندن گردش کالا ناموفق بود", rows.error()));
    return Reply::json_text(std::move(*rows));
}

// Returns the version from store_product_image, so the page can learn it without loading the list
// again. Milliseconds tell apart two saves within one second: 5200 and 5900 would both be second
// 5.
Answer set_product_image(Call& call) {
    VTRY(std::int64_t product_id, call.args.integer("productId"));
    VTRY(std::vector<std::uint8_t> image, call.args.bytes("image"));
    VTRY(Database database, call.database());
    std::int64_t now_ms = unix_millis();
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t version, store_product_image(connection, product_id, image, now_ms));
    return Reply::json(version);
}

// Sends the picture as raw bytes, not as JSON like the lists.
Answer get_product_image(Call& call) {
    VTRY(std::int64_t product_id, call.args.integer("productId"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::vector<std::uint8_t> bytes, read_product_image(connection, product_id));
    return Reply::bytes(std::move(bytes));
}

Answer delete_product_image(Call& call) {
    VTRY(std::int64_t product_id, call.args.integer("productId"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(remove_product_image(connection, product_id));
    return Reply::null();
}

}  // namespace

// The handlers are local to this file and are reached through this table. The two lists and the
// fetching of a picture ask for read access, the commands that change data for write access.
std::vector<CommandSpec> product_commands() {
    return {
        {"list_products", list_products, Access::read},
        {"save_product", save_product, Access::write},
        {"delete_product", delete_product, Access::write},
        {"adjust_product_stock", adjust_product_stock, Access::write},
        {"list_stock_movements", list_stock_movements, Access::read},
        {"set_product_image", set_product_image, Access::write},
        {"get_product_image", get_product_image, Access::read},
        {"delete_product_image", delete_product_image, Access::write},
    };
}

}  // namespace velmora

// Products, their stock counts and movements, and their pictures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "commands/dispatcher.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

inline constexpr std::size_t MAX_PRODUCT_IMAGE_BYTES = 524288;

// The rules and writes of save_product, in a transaction of its own.
Result<std::int64_t> store_product(db::Connection& connection, const Product& product, std::int64_t now);
// Makes the product's stock equal to the target with at most one adjust row.
Status set_product_stock(db::Connection& connection, std::int64_t product_id, std::int64_t target,
                         std::string_view note, std::int64_t now);
Status remove_product_image(db::Connection& connection, std::int64_t product_id);

// list_products, save_product, delete_product, adjust_product_stock,
// list_stock_movements, set_product_image, get_product_image
std::vector<CommandSpec> product_commands();

}  // namespace velmora::ledger

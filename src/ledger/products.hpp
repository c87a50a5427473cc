// Products, their stock counts and movements, and their pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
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
// Hides a product and drops its picture; its movements and invoice lines stay.
Status remove_product(db::Connection& connection, std::int64_t id);
// Stores a JPEG picture (at most MAX_PRODUCT_IMAGE_BYTES) for an active
// product; gives its new version, which only ever grows.
Result<std::int64_t> store_product_image(db::Connection& connection, std::int64_t product_id,
                                         std::span<const std::uint8_t> image, std::int64_t now_ms);
Result<std::vector<std::uint8_t>> read_product_image(db::Connection& connection, std::int64_t product_id);

}  // namespace velmora::ledger

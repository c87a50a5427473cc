// Sale and purchase invoices: saving with their stock, price and money effects,
// cancellation, and the line amount and cost rules. The list and the detail the
// pages read are written by the invoice commands (commands/invoices.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

// The whole save in one transaction; gives the new invoice id.
Result<std::int64_t> store_invoice(db::Connection& connection, const InvoiceInput& input, std::int64_t now);
// The whole cancellation in one transaction.
Status void_invoice(db::Connection& connection, std::int64_t invoice_id, std::int64_t now);

// (quantity x unit price + 500) / 1000 in 128 bits, saturated at the 64-bit limit.
std::int64_t line_amount(std::int64_t quantity, std::int64_t unit_price);
// The unit price scaled by total / items total, rounded half up.
std::int64_t discounted_unit_cost(std::int64_t unit_price, std::int64_t total, std::int64_t items_total);

}  // namespace velmora::ledger

// Customers and suppliers, their balances and statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

Result<std::int64_t> store_party(db::Connection& connection, const Party& party, std::int64_t now);
inline constexpr std::string_view kStatementFailed = "خواندن صورتحساب ناموفق بود";

// Hides a party, refused while it has a pending cheque or a balance other than 0.
Status remove_party(db::Connection& connection, std::int64_t id);

// One line of a party's statement; `amount` is signed as the balance runs
// (positive: the party owes the shop).
struct StatementRow {
    std::int64_t at = 0;
    std::string kind;
    std::optional<std::int64_t> ref_id;
    std::string number;
    std::string title;
    std::int64_t amount = 0;
};

// The opening balance, active invoices, paid receipts and payments, and pending
// cheques of a party, oldest first.
Result<std::vector<StatementRow>> read_party_statement(db::Connection& connection, std::int64_t party_id);

}  // namespace velmora::ledger

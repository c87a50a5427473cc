// Customers and suppliers, their balances and statements.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/dispatcher.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

Result<std::int64_t> store_party(db::Connection& connection, const Party& party, std::int64_t now);

// list_parties, delete_party, get_party_statement (save_party is held with the dispatcher)
std::vector<CommandSpec> party_commands();

}  // namespace velmora::ledger

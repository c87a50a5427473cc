// Cash boxes, bank accounts, and the categories of income and expense.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/dispatcher.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

Result<std::vector<Account>> read_accounts(db::Connection& connection);  // error: the cause
Result<std::int64_t> store_account(db::Connection& connection, const Account& account, std::int64_t now);
Result<std::int64_t> store_category(db::Connection& connection, const Category& category);

Json account_json(const Account& account);

// list_accounts, save_account, delete_account, save_category, delete_category
std::vector<CommandSpec> account_commands();

}  // namespace velmora::ledger

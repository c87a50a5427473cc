// Cash boxes, bank accounts, and the categories of income and expense.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

Result<std::vector<Account>> read_accounts(db::Connection& connection);  // error: the cause
Result<std::int64_t> store_account(db::Connection& connection, const Account& account, std::int64_t now);
Result<std::int64_t> store_category(db::Connection& connection, const Category& category);
// Deletes an account: refused for the last one; one that money rows name is
// hidden (active = 0) and only while its balance is 0; else the row goes.
Status remove_account(db::Connection& connection, std::int64_t id);
// Hides a category; the rows that name it keep it.
Status remove_category(db::Connection& connection, std::int64_t id);

}  // namespace velmora::ledger

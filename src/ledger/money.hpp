// Money rows: income, expenses, transfers, receipts and payments; expenses
// entered ahead and paid later, singly or as monthly series.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "database/database.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

// Validates by kind and inserts or updates one row; gives its id.
Result<std::int64_t> store_transaction(db::Connection& connection, const Transaction& input, std::int64_t now);
// One expense per date in one transaction, linked as a series; gives the number of rows.
Result<std::int64_t> store_monthly_expenses(db::Connection& connection, const Transaction& input,
                                            std::span<const std::int64_t> dates, std::int64_t now);
// Deletes a row, or with `following` also the later rows of its monthly series.
Status remove_transaction(const Database& database, std::int64_t id, bool following);
// Pays an unpaid expense from an account at a time not in the future.
Status settle_expense(db::Connection& connection, std::int64_t id, std::int64_t account_id, std::int64_t at,
                      std::int64_t now);

}  // namespace velmora::ledger

// Cheques received and issued, and their clearing, bouncing and reopening.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/dispatcher.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

Result<std::int64_t> store_cheque(db::Connection& connection, const Cheque& input, std::int64_t now);
// Clears a pending cheque into an account on a date, writing its money row.
Status record_cheque_clearing(db::Connection& connection, std::int64_t id, std::int64_t account_id, std::int64_t at,
                              std::int64_t now);
Status mark_cheque_bounced(db::Connection& connection, std::int64_t id, std::int64_t settled_at);

// list_cheques, list_due_cheques, save_cheque, delete_cheque, clear_cheque, bounce_cheque, reopen_cheque
std::vector<CommandSpec> cheque_commands();

}  // namespace velmora::ledger

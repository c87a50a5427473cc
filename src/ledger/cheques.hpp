// Cheques received and issued, and their clearing, bouncing and reopening.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "database/sqlite.hpp"
#include "ledger/records.hpp"

namespace velmora::ledger {

Result<std::int64_t> store_cheque(db::Connection& connection, const Cheque& input, std::int64_t now);
// Clears a pending cheque into an account on a date, writing its money row.
Status record_cheque_clearing(db::Connection& connection, std::int64_t id, std::int64_t account_id, std::int64_t at,
                              std::int64_t now);
Status mark_cheque_bounced(db::Connection& connection, std::int64_t id, std::int64_t settled_at);
// Deletes a cheque that is not cleared.
Status remove_cheque(db::Connection& connection, std::int64_t id);
// Takes a cleared or bounced cheque back to pending, dropping its money row.
Status mark_cheque_pending(db::Connection& connection, std::int64_t id);

}  // namespace velmora::ledger

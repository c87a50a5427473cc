// The raw rows from which the pages total their reports.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/dispatcher.hpp"

namespace velmora::ledger {

// (quantity div 1000) x unit cost + ((quantity mod 1000) x unit cost + 500) div 1000, in 128 bits.
__int128 line_cost(std::int64_t quantity, std::int64_t unit_cost);

// get_report_rows
std::vector<CommandSpec> report_commands();

}  // namespace velmora::ledger

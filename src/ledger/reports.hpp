// The cost of a sold line, as the reports sum it.
#pragma once

#include <cstdint>

namespace velmora::ledger {

// (quantity div 1000) x unit cost + ((quantity mod 1000) x unit cost + 500) div 1000, in 128 bits.
__int128 line_cost(std::int64_t quantity, std::int64_t unit_cost);

}  // namespace velmora::ledger

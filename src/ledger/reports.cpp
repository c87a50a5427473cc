// The cost rule the report rows use for every sold line.
#include "ledger/reports.hpp"

namespace velmora::ledger {

__int128 line_cost(std::int64_t quantity, std::int64_t unit_cost) {
    const __int128 q = quantity, c = unit_cost;
    return (q / 1000) * c + ((q % 1000) * c + 500) / 1000;
}

}  // namespace velmora::ledger

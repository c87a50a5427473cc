// The wall clock as the shop's records stamp it: whole Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

// Unix seconds now, 0 for a clock before 1970.
inline std::int64_t unix_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace velmora

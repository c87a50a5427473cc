// One HTTP GET with libcurl (opened on first use), bounded in size and time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::shell::updater {

struct FetchLimits {
    bool https_only = true;       // refuse plain HTTP, also on redirects
    std::uint64_t max_bytes = 0;  // refuse a larger answer (0: nothing allowed)
    std::chrono::milliseconds connect_timeout{30000};
    // The whole request must end within this time (0: no such limit).
    std::chrono::milliseconds total_timeout{0};
    // The request fails when no byte arrives for this long (0: no such limit).
    std::chrono::milliseconds stall_timeout{0};
};

struct FetchEvents {
    // Once, when the answer's body starts: its announced size, if any.
    std::function<void(std::optional<std::uint64_t> length)> started;
    // For each chunk of the body as it arrives.
    std::function<void(std::size_t bytes)> received;
};

// The body of a 200 answer; any other status, a transport failure, an answer
// larger than the limit or one cut short is a failure.
Result<std::vector<std::uint8_t>> fetch(std::string_view url, const FetchLimits& limits,
                                        const FetchEvents& events = {});

// Whether an address may be fetched under the limits (by its scheme).
Status check_address(std::string_view url, const FetchLimits& limits);

}  // namespace velmora::shell::updater

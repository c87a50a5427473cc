// Demo data for the sample shop: forty-five days of believable trade of a small
// car-audio and car-video installation shop, written through the same store
// operations the commands use, so every rule of the books holds.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora::demo {

// The fixed-seed generator: a 64-bit linear congruential generator whose draws
// are the state's upper bits. The order of draws is part of the generated shop.
class DemoRandom {
public:
    static constexpr std::uint64_t kSeed = 0x5EED2026;
    std::uint32_t draw() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }

private:
    std::uint64_t state_ = kSeed;
};

struct DemoCounts {
    std::int64_t parties = 0;
    std::int64_t products = 0;
    std::int64_t invoices = 0;
    std::int64_t transactions = 0;
    std::int64_t cheques = 0;
};

// The sale's discount when its draw asks for one: the total rounded down to a
// multiple of 100000.
inline std::int64_t rounding_discount(std::int64_t total) { return total % 100000; }
// The cash part of a split payment: half of the net, rounded down to 100000.
inline std::int64_t half_rounded_down(std::int64_t amount) { return amount / 200000 * 100000; }
// The part paid at purchase time: percent of the total, rounded down to 100000.
inline std::int64_t purchase_payment(std::int64_t total, std::int64_t percent) {
    return static_cast<std::int64_t>(static_cast<__int128>(percent) * total / 10000000 * 100000);
}

// Fills an empty database with the whole sample shop, every date relative to `now`.
Result<DemoCounts> seed_demo(db::Connection& connection, std::int64_t now);

}  // namespace velmora::demo

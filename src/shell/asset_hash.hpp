// The hash functions of the asset table's perfect hash, shared by the build-time
// generator and the lookup so both place every key alike.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::shell {

// FNV-1a over the key's bytes.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The slot of a key whose bucket carries `displacement`.
constexpr std::uint64_t asset_slot_hash(std::uint64_t key_hash, std::uint32_t displacement) {
    std::uint64_t x = key_hash ^ (0x9e3779b97f4a7c15ull * (std::uint64_t{displacement} + 1));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb3f97a6ef653ull;
    x ^= x >> 33;
    return x;
}

}  // namespace velmora::shell

// Lays out an asset table: compresses each file as one Brotli stream and finds a
// perfect hash over the keys. Used by the build-time generator and by tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/assets.hpp"

namespace velmora::shell {

struct AssetSource {
    std::string key;  // "/index.html"
    std::vector<std::uint8_t> bytes;
};

// A table that owns its storage.
struct BuiltAssetTable {
    std::vector<std::string> keys;
    std::vector<AssetEntry> entries;
    std::vector<std::uint32_t> displacements;
    std::vector<std::int32_t> slots;
    std::vector<unsigned char> blob;

    AssetTable view() const;
};

// Compresses every source (quality 0..11) and places the keys. Keys must be unique.
Result<BuiltAssetTable> build_asset_table(const std::vector<AssetSource>& sources, int quality = 11);

// Every regular file under `root`, keyed by its path relative to it ("/" separators,
// one leading "/"), in key order.
Result<std::vector<AssetSource>> read_asset_folder(const std::filesystem::path& root);

}  // namespace velmora::shell

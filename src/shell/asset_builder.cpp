// Builds an asset table: one Brotli stream a file and a perfect hash over the
// paths.
#include "shell/asset_builder.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>

#include <brotli/encode.h>

#include "shell/asset_hash.hpp"

namespace velmora::shell {

// The view borrows the vectors and the blob, so this table must outlive it and must not be changed
// while the view is in use.
AssetTable BuiltAssetTable::view() const { return AssetTable(entries, displacements, slots, blob.data()); }

namespace {

Result<std::vector<unsigned char>> compress(const std::vector<std::uint8_t>& bytes, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // A bound of 0 means the library could give none for this length. The buffer is then guessed,
    // and if it is too small the encoder fails instead of writing past it.
    if (size == 0) size = bytes.size() + 1024;
    std::vector<unsigned char> out(size);
    // `size` goes in as the buffer's capacity and comes back as the stream's length, which the
    // resize below relies on.
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                               out.data()))
        return fail("brotli compression failed");
    out.resize(size);
    return out;
}

}  // namespace

Result<BuiltAssetTable> build_asset_table(const std::vector<AssetSource>& sources, int quality) {
    BuiltAssetTable table;
    const std::size_t n = sources.size();
    std::set<std::string> seen;
    for (const AssetSource& source : sources) {
        if (!seen.insert(source.key).second) return fail("duplicate asset key " + source.key);
        // Entry i, key i and source i share one index, and the slots store that index.
        table.keys.push_back(source.key);
    }
    for (std::size_t i = 0; i < n; ++i) {
        VTRY(std::vector<unsigned char> stream, compress(sources[i].bytes, quality));
        // Keep every stream 8-byte aligned; it costs nothing at lookup.
        while (table.blob.size() % 8 != 0) table.blob.push_back(0);
        // The offset is taken after the padding: a first stream of 13 bytes is followed by 3
        // zeros, and the second starts at 16.
        const std::uint64_t offset = table.blob.size();
        table.blob.insert(table.blob.end(), stream.begin(), stream.end());
        table.entries.push_back(
            AssetEntry{nullptr, static_cast<std::uint32_t>(sources[i].key.size()), offset, stream.size()});
    }
    // Key pointers are set only once `keys` has stopped growing, since a reallocation could move
    // short strings. Moving the finished table keeps them valid; a copy's entries would still
    // point into the source table's keys.
    for (std::size_t i = 0; i < n; ++i) table.entries[i].key = table.keys[i].c_str();
    if (n == 0) return table;

    // Hash and displace: the biggest buckets first, each gets the first displacement
    // that sends all its keys to free slots.
    const std::size_t bucket_count = std::max<std::size_t>(1, n / 3);
    // Roughly a quarter of the slots stay free, which makes placing easier. With n = 10 there are
    // 3 buckets and 10 + 2 + 1 = 13 slots.
    const std::size_t slot_count = n + n / 4 + 1;
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    std::vector<std::uint64_t> hashes(n);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = asset_key_hash(table.keys[i]);
        buckets[hashes[i] % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    // Big buckets go first, while many slots are still free. The stable sort keeps equal buckets
    // in index order, so the same sources give the same layout.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    table.displacements.assign(bucket_count, 0);
    table.slots.assign(slot_count, -1);
    for (std::size_t b : order) {
        if (buckets[b].empty()) continue;
        bool placed = false;
        for (std::uint32_t d = 0; d < 10'000'000 && !placed; ++d) {
            std::vector<std::size_t> chosen;
            for (std::size_t i : buckets[b]) {
                const std::size_t slot = asset_slot_hash(hashes[i], d) % slot_count;
                // A slot is refused if an earlier bucket holds it or another key of this bucket
                // just chose it. The short `chosen` list then sends the loop on to the next
                // displacement, with nothing written to the table yet.
                if (table.slots[slot] != -1 || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) break;
                chosen.push_back(slot);
            }
            if (chosen.size() != buckets[b].size()) continue;
            for (std::size_t k = 0; k < chosen.size(); ++k)
                table.slots[chosen[k]] = static_cast<std::int32_t>(buckets[b][k]);
            table.displacements[b] = d;
            placed = true;
        }
        // Two keys with the same 64-bit hash would collide under each displacement and end here.
        if (!placed) return fail("no perfect hash found for the asset keys");
    }
    return table;
}

Result<std::vector<AssetSource>> read_asset_folder(const std::filesystem::path& root) {
    std::vector<AssetSource> sources;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, error), end;
    if (error) return fail("cannot read " + root.string() + ": " + error.message());
    for (; it != end; it.increment(error)) {
        if (error) return fail("cannot read " + root.string() + ": " + error.message());
        if (!it->is_regular_file()) continue;
        const std::filesystem::path relative = it->path().lexically_relative(root);
        std::string key;
        // For root/assets/app.js this gives "/assets/app.js", the form that asset_key produces at
        // lookup.
        for (const auto& part : relative) key += "/" + part.string();
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) return fail("cannot open " + it->path().string());
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sources.push_back({std::move(key), std::move(bytes)});
    }
    // Directory order is unspecified; sorting makes the table independent of it.
    std::sort(sources.begin(), sources.end(), [](const AssetSource& a, const AssetSource& b) { return a.key < b.key; });
    return sources;
}

}  // namespace velmora::shell

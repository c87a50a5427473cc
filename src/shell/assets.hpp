// The pages, scripts, style sheets, fonts and images, compiled into the program
// as one read-only table of Brotli streams keyed by absolute path ("/index.html"),
// and the rules by which the windows' requests are answered from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::shell {

struct AssetEntry {
    const char* key;
    std::uint32_t key_size;
    std::uint64_t offset;  // into the table's blob
    std::uint64_t size;    // compressed size
};

// A constant map laid out by the build: one hash and one probe per lookup.
class AssetTable {
public:
    AssetTable() = default;
    AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint32_t> displacements,
               std::span<const std::int32_t> slots, const unsigned char* blob)
        : entries_(entries), displacements_(displacements), slots_(slots), blob_(blob) {}

    // The stored (compressed) stream of a key, or none.
    std::optional<std::span<const unsigned char>> stored(std::string_view key) const;
    // The decoded bytes of a key; a damaged stream gives none, like a missing key.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

    std::size_t size() const { return entries_.size(); }
    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
    std::span<const std::uint32_t> displacements_;
    std::span<const std::int32_t> slots_;
    const unsigned char* blob_ = nullptr;
};

// The table compiled into this program.
const AssetTable& embedded_assets();

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::vector<std::uint8_t> body;

    std::string_view header(std::string_view name) const;
};

// Answers a request for `address` (a full address under `origin`, or a bare path)
// from the table: the path, path + ".html", path + "/index.html", then "index.html".
// Every answer carries Access-Control-Allow-Origin: `origin`; every file found
// also its Content-Security-Policy (content_security_policy of a page's bytes;
// of no bytes for any other file).
AssetResponse serve_asset(const AssetTable& table, std::string_view address, std::string_view origin);

// The Content-Security-Policy of a built page (`html` its bytes): scripts,
// styles, fonts, images and connections from the program's own origin only
// (images also from the data: and blob: addresses the pages make themselves,
// styles also inline), the page's own inline scripts by their SHA-256 hashes,
// and no frames, workers, objects or form submissions.
std::string content_security_policy(std::span<const std::uint8_t> html);

// The requested path of an address: cut at "?" or "#", origin removed, one trailing
// "/" dropped, percent-decoded, one leading "/" dropped; "index.html" when empty.
std::string requested_path(std::string_view address, std::string_view origin);

// The table key of a candidate path: its parts joined by "/" after a leading "/".
std::string asset_key(std::string_view path);

// Content-Type of a served asset: the bytes' file signature when one matches (not
// for ".svg"), else the extension of the requested path.
std::string asset_content_type(std::string_view requested_path, std::span<const std::uint8_t> bytes);

// Decodes one complete Brotli stream; none when it is damaged or incomplete.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> stream);

}  // namespace velmora::shell

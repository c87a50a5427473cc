/*
 * Answers page requests from the compiled-in asset table. serve_asset turns an address into a
 * path, tries a few candidate keys against the table, and decodes the first stream found. The
 * content type is then chosen from the bytes' signature or the path's extension, and the security
 * policy is built from the same bytes, with hashes of the inline scripts when the type is HTML.
 * The lookup must use the same hash functions and key form as the table's builder, or keys would
 * not be found. The functions here keep no state between calls, so each request decodes its file
 * anew.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <brotli/decode.h>
#include <openssl/evp.h>

#include "common/text.hpp"
#include "shell/asset_hash.hpp"

namespace velmora::shell {

// Finds a key in one probe: the key's hash picks a bucket, the bucket's displacement picks a slot,
// and the slot holds an entry index. The returned span points into the blob and copies nothing.
std::optional<std::span<const unsigned char>> AssetTable::stored(std::string_view key) const {
    // Also keeps the two remainders below from dividing by zero; a table built from no sources has
    // no displacements or slots.
    if (entries_.empty() || displacements_.empty() || slots_.empty()) return std::nullopt;
    const std::uint64_t hash = asset_key_hash(key);
    const std::uint32_t displacement = displacements_[hash % displacements_.size()];
    const std::int32_t index = slots_[asset_slot_hash(hash, displacement) % slots_.size()];
    // Free slots hold -1.
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return std::nullopt;
    const AssetEntry& entry = entries_[static_cast<std::size_t>(index)];
    // An unknown key also hashes to some slot, often one that belongs to another key, so only this
    // comparison tells a hit from a miss.
    if (std::string_view(entry.key, entry.key_size) != key) return std::nullopt;
    return std::span<const unsigned char>(blob_ + entry.offset, entry.size);
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
    auto stream = stored(key);
    if (!stream) return std::nullopt;
    return brotli_decode(*stream);
}

// Decodes through a fixed 64 KiB chunk because the decoded size is not stored in the entry. The
// loop goes on only while the decoder asks for more output room; a request for more input means
// the stream was cut short, and that ends as a failure.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(stream.size());
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::array<std::uint8_t, 65536> chunk{};
    BrotliDecoderResult result;
    do {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // `next_out` has moved past the bytes just written, so only those are appended.
        out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Trailing bytes after the end of the stream count as damage too.
    const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    // The state is released before the result is judged, so both outcomes free it.
    BrotliDecoderDestroyInstance(state);
    if (!complete) return std::nullopt;
    return out;
}

// Compares names without regard to case and returns the first match, or an empty view when there
// is none. The view points into this response and lasts only as long as its headers stay
// unchanged.
std::string_view AssetResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return {};
}

namespace {

// Gives -1 for a character that is not a hex digit, which percent_decode takes as a sign to leave
// the "%" as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Each turn advances by a whole sequence or by one byte, so damage costs only the bytes
    // involved and the text after it is read normally.
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t len = utf8_sequence_length(s, i); len != 0) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");  // U+FFFD for each byte that starts no well-formed sequence
            ++i;
        }
    }
    return out;
}

// Undoes %XX escapes and leaves malformed ones literal: "a%20b" becomes "a b", while "%zz" and a
// final "%4" stay unchanged. A "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    // UTF-8 is checked only after all escapes are undone, because one letter may span several:
    // "%D8%B3" is two bytes but a single character.
    return utf8_lossy(out);
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
    // Data too short for the signature is a plain mismatch, so callers can probe any offset
    // without checking the size first.
    if (bytes.size() < at + magic.size()) return false;
    return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// The needle must lie wholly within the first `limit` bytes; a match running past that point does
// not count.
bool contains_bytes(std::span<const std::uint8_t> bytes, std::size_t limit, std::string_view needle) {
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(limit, bytes.size()));
    return std::search(bytes.begin(), end, needle.begin(), needle.end()) != end;
}

// Looks for a known opening tag after leading white space, in any letter case. The byte after the
// tag name must be ">" or a space, so "<a href" matches "<A" but "<article>" does not.
bool is_html(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\f'))
        ++i;
    static constexpr std::string_view kOpenings[] = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    for (std::string_view opening : kOpenings) {
        // The extra 1 is for that following byte; data that ends right after the tag name does not
        // match.
        if (bytes.size() < i + opening.size() + 1) continue;
        bool same = true;
        for (std::size_t k = 0; k < opening.size() && same; ++k)
            same = std::toupper(bytes[i + k]) == static_cast<unsigned char>(opening[k]);
        if (!same) continue;
        const std::uint8_t after = bytes[i + opening.size()];
        if (after == '>' || after == ' ') return true;
    }
    return false;
}

// The file-signature table, in order. Empty when nothing matches.
std::string_view sniff(std::span<const std::uint8_t> b) {
    using namespace std::string_view_literals;
    // images
    if (starts_with_bytes(b, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
    // The sv suffix keeps zero bytes inside the literals below; a plain C string would end at the
    // first one and shorten the signature.
    if (starts_with_bytes(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(b, 0, "GIF87a"sv) || starts_with_bytes(b, 0, "GIF89a"sv)) return "image/gif";
    // RIFF is a shared container: bytes 4 to 7 hold a length and the format name follows at 8. The
    // WAVE test further down reads the same place.
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WEBP"sv)) return "image/webp";
    // This family of files starts with a four-byte box length, hence the offset of 4.
    if (starts_with_bytes(b, 4, "ftypavif"sv)) return "image/avif";
    if (starts_with_bytes(b, 0, "II*\0"sv) || starts_with_bytes(b, 0, "MM\0*"sv)) return "image/tiff";
    if (starts_with_bytes(b, 0, "\0\0\1\0"sv) && b.size() > 6) return "image/vnd.microsoft.icon";
    // "BM" alone could begin ordinary text, so the length and the four reserved zero bytes are
    // tested too.
    if (starts_with_bytes(b, 0, "BM"sv) && b.size() >= 14 && starts_with_bytes(b, 6, "\0\0\0\0"sv)) return "image/bmp";
    // fonts
    if (starts_with_bytes(b, 0, "wOFF"sv) || starts_with_bytes(b, 0, "wOF2"sv)) return "application/font-woff";
    if (starts_with_bytes(b, 0, "\0\1\0\0\0"sv) || starts_with_bytes(b, 0, "OTTO"sv)) return "application/font-sfnt";
    // audio and video
    if (starts_with_bytes(b, 0, "ID3"sv) || starts_with_bytes(b, 0, "\xFF\xFB"sv)) return "audio/mpeg";
    if (starts_with_bytes(b, 0, "OggS"sv)) return "audio/ogg";
    if (starts_with_bytes(b, 0, "fLaC"sv)) return "audio/x-flac";
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WAVE"sv)) return "audio/x-wav";
    // Only these brands count as MP4; a file with another brand is left to its extension.
    if (starts_with_bytes(b, 4, "ftyp"sv) &&
        (starts_with_bytes(b, 8, "isom"sv) || starts_with_bytes(b, 8, "mp4"sv) || starts_with_bytes(b, 8, "avc1"sv) ||
         starts_with_bytes(b, 8, "iso2"sv) || starts_with_bytes(b, 8, "dash"sv)))
        return "video/mp4";
    if (starts_with_bytes(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
    // documents and archives
    if (starts_with_bytes(b, 0, "%PDF"sv)) return "application/pdf";
    // Office documents are ZIP archives, told apart by the folder names near their start. If none
    // of them appears in the first 4096 bytes, the file is reported as a plain ZIP.
    if (starts_with_bytes(b, 0, "PK\3\4"sv)) {
        if (contains_bytes(b, 4096, "word/"sv))
            return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        if (contains_bytes(b, 4096, "xl/"sv))
            return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        if (contains_bytes(b, 4096, "ppt/"sv))
            return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
        return "application/zip";
    }
    if (starts_with_bytes(b, 0, "\x1F\x8B"sv)) return "application/gzip";
    if (starts_with_bytes(b, 0, "BZh"sv)) return "application/x-bzip2";
    if (starts_with_bytes(b, 0,
                          "\xFD"
                          "7zXZ\0"sv))
        return "application/x-xz";
    if (starts_with_bytes(b, 0, "7z\xBC\xAF\x27\x1C"sv)) return "application/x-7z-compressed";
    if (starts_with_bytes(b, 0, "Rar!\x1A\x07"sv)) return "application/vnd.rar";
    // The tar mark sits inside the first header block, after the name and the other leading
    // fields.
    if (starts_with_bytes(b, 257, "ustar"sv)) return "application/x-tar";
    // executables
    if (starts_with_bytes(b, 0,
                          "\x7F"
                          "ELF"sv))
        return "application/x-executable";
    if (starts_with_bytes(b, 0, "\0asm"sv)) return "application/wasm";
    if (starts_with_bytes(b, 0, "MZ"sv)) return "application/vnd.microsoft.portable-executable";
    // text
    if (is_html(b)) return "text/html";
    if (starts_with_bytes(b, 0, "<?xml"sv)) return "text/xml";
    if (starts_with_bytes(b, 0, "#!/"sv)) return "text/x-shellscript";
    // Style sheets and scripts usually carry no signature and end here, so asset_content_type goes
    // on to the extension.
    return {};
}

// "'sha256-BASE64'" of one inline script, as a policy names it.
std::string script_hash_source(std::string_view script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
    // Base64 turns each 3 bytes into 4 characters, and EVP_EncodeBlock adds a zero byte, hence the
    // + 1. The 32-byte SHA-256 digest gives 44 characters, and the returned length leaves out the
    // zero.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether a start tag's attributes (the text between "<script" and ">", in lower
// case) name `src`.
bool has_src_attribute(std::string_view lower) {
    // Accepts "src" only as a whole attribute name: "data-src" fails the test before it and
    // "srcset" the test after it.
    for (std::size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 3)) {
        const bool starts = at > 0 && is_space(lower[at - 1]);
        const bool ends = at + 3 == lower.size() || lower[at + 3] == '=' || is_space(lower[at + 3]);
        if (starts && ends) return true;
    }
    return false;
}

// The hash sources of a built page's inline scripts (<script> elements without
// `src`), which the page needs to start.
std::string inline_script_hashes(std::string_view html) {
    // The lower-case copy serves only for searching. The hash must be taken from `html` itself,
    // since changing the case of a script would change its digest.
    std::string lower(html);  // tag names in any case; same offsets as `html`
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string sources;
    for (std::size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at)) {
        at += 7;
        // Passes over longer names such as "<scripts"; `at` has already advanced, so the search
        // goes on from there.
        if (at >= html.size() || !(is_space(html[at]) || html[at] == '>')) continue;
        const std::size_t open_end = html.find('>', at);
        if (open_end == std::string_view::npos) break;
        const std::size_t close = lower.find("</script", open_end);
        if (close == std::string_view::npos) break;
        // Each source brings its own leading space, so the result can be appended straight after
        // 'self' and is empty for a page without inline scripts.
        if (!has_src_attribute(std::string_view(lower).substr(at, open_end - at)))
            sources += ' ' + script_hash_source(html.substr(open_end + 1, close - open_end - 1));
        // Resuming at the closing tag skips the script's body, so a "<script" written inside it is
        // not taken for another element.
        at = close;
    }
    return sources;
}

}  // namespace

// Since script-src does not allow inline code in general, an inline script runs only if its text
// matches one of these hashes. An empty span yields no hashes and leaves just 'self'.
std::string content_security_policy(std::span<const std::uint8_t> html) {
    const std::string hashes =
        inline_script_hashes(std::string_view(reinterpret_cast<const char*>(html.data()), html.size()));
    // Style attributes and elements are allowed inline: the built pages set them.
    return "default-src 'self'; script-src 'self'" + hashes +
           "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
           "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
}

// The order matters: the query is cut before decoding, so an escaped "%3F" stays part of the name.
// For the origin followed by "/docs/?x=1" the steps leave "/docs/", then "/docs", then "docs".
std::string requested_path(std::string_view address, std::string_view origin) {
    if (auto cut = address.find_first_of("?#"); cut != std::string_view::npos) address = address.substr(0, cut);
    if (!origin.empty() && address.starts_with(origin)) address.remove_prefix(origin.size());
    if (address.ends_with('/')) address.remove_suffix(1);
    std::string path = percent_decode(address);
    // The address of the root is empty by now and means the start page. The test must also come
    // before front(), which needs a non-empty string.
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

// Splits at "/" and "\" and drops empty parts, so "a\b//./c" becomes "/a/b/c". A ".." is kept as
// an ordinary part and can match only a key that contains it literally.
std::string asset_key(std::string_view path) {
    std::string key = "/";
    bool first = true;
    std::size_t start = 0;
    // With `<=` the last part is handled even when it is empty; `start` then becomes size + 1 and
    // ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // Inner "." parts name nothing; a leading one stays, and ".." resolves nothing.
        if (part == "." && !first) continue;
        if (!first) key.push_back('/');
        key.append(part);
        first = false;
    }
    return key;
}

// `requested` is the path asked for, not the candidate that was found, so "about" answered by
// about.html has no useful extension. Its type comes from the bytes or from the final default.
std::string asset_content_type(std::string_view requested, std::span<const std::uint8_t> bytes) {
    // An SVG may open with "<?xml" or a comment, which sniff would report as XML or HTML, so its
    // extension decides.
    if (!requested.ends_with(".svg")) {
        std::string_view sniffed = sniff(bytes);
        if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
    }
    const auto dot = requested.rfind('.');
    // Without a dot the whole path is compared as the extension. The comparison is case-sensitive,
    // so "CSS" is not found.
    const std::string_view extension = dot == std::string_view::npos ? requested : requested.substr(dot + 1);
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type kTypes[] = {
        {"bin", "application/octet-stream"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const Type& type : kTypes)
        if (type.extension == extension) return std::string(type.type);
    // Unknown extensions count as pages, which suits paths written without ".html".
    return "text/html";
}

// Tries the candidates in order and keeps the first that decodes; for "docs" the keys are "/docs",
// "/docs.html", "/docs/index.html" and "/index.html". An unknown path therefore gets the start
// page with status 200.
AssetResponse serve_asset(const AssetTable& table, std::string_view address, std::string_view origin) {
    const std::string path = requested_path(address, origin);
    AssetResponse response;
    std::optional<std::vector<std::uint8_t>> bytes;
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        bytes = table.lookup(asset_key(candidate));
        if (bytes) break;
    }
    // Reached only when index.html itself is absent or cannot be decoded.
    if (!bytes) {
        response.status = 500;
        response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}};
        const std::string text = "asset not found: " + path;
        response.body.assign(text.begin(), text.end());
        return response;
    }
    // Type and policy both read the bytes, so they are worked out before the body is moved into
    // the response; the policy also compares `type` before that is moved into the headers.
    std::string type = asset_content_type(path, *bytes);
    // Only a page's own inline scripts are allowed; any other file (an SVG picture
    // opened as a document, say) gets the policy without them.
    std::string policy = content_security_policy(type == "text/html" ? std::span<const std::uint8_t>(*bytes)
                                                                     : std::span<const std::uint8_t>());
    response.headers = {{"Content-Type", std::move(type)},
                        {"Access-Control-Allow-Origin", std::string(origin)},
                        {"Content-Security-Policy", std::move(policy)}};
    response.body = std::move(*bytes);
    return response;
}

}  // namespace velmora::shell

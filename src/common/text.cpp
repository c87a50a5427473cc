// Unicode trimming, code-point counting and the error-text template.
#include "common/text.hpp"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// Decodes one code point at `pos`; returns it and its byte length, or nothing
// for an ill-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t pos) {
    // `pos` must lie inside `s`, since the first byte is read without a bounds check.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t{1}};
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        // `min` is the smallest code point that needs this many bytes, so the final check can
        // refuse overlong forms: C0 80 decodes to 0, which is below 0x80.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else return std::nullopt;
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair{cp, len};
}

// Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the code point that ends at `end` when it is white space, else 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    std::size_t start = end;
    // Steps back over at most three continuation bytes to a possible lead byte, as no sequence is
    // longer than four; `end` must be above 0.
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    auto decoded = decode_at(s, start);
    // The sequence must end exactly at `end`: for "a" followed by a stray 0x80, the walk reaches
    // "a", whose length 1 falls short, so the result is 0.
    if (!decoded || start + decoded->second != end) return 0;
    return is_white_space(decoded->first) ? decoded->second : 0;
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->first)) break;
        begin += decoded->second;
    }
    std::size_t end = text.size();
    // Text that is all white space leaves `begin` at the size, so this loop is skipped and the
    // result is empty.
    while (end > begin) {
        std::size_t len = white_space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return std::string(text.substr(begin, end - begin));
}

bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = decode_at(text, pos);
        if (!decoded) return true;
        const char32_t c = decoded->first;
        // Decoding comes first because U+0080 to U+009F take two bytes in UTF-8; a bare 0x85 is
        // ill-formed, while C2 85 is U+0085.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
        pos += decoded->second;
    }
    return false;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        auto decoded = decode_at(text, pos);
        // Stepping one byte past ill-formed input keeps the loop moving: E2 82 followed by "a"
        // counts as three.
        pos += decoded ? decoded->second : 1;
    }
    return count;
}

std::string_view first_code_points(std::string_view text, std::size_t limit) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < limit; ++count) {
        auto decoded = decode_at(text, pos);
        pos += decoded ? decoded->second : 1;
    }
    // The view points into the caller's bytes, so it is valid only as long as they are.
    return text.substr(0, pos);
}

bool valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = decode_at(text, pos);
        if (!decoded) return false;
        pos += decoded->second;
    }
    return true;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    // A well-formed sequence has at least one byte, so 0 can only mean ill-formed; `pos` must be
    // below the text's size.
    auto decoded = decode_at(text, pos);
    return decoded ? decoded->second : 0;
}

std::string format_error_text(std::string_view message, std::string_view cause) {
    std::string out;
    out.reserve(message.size() + 2 + cause.size());
    out.append(message).append(": ").append(cause);
    return out;
}

std::string json_string_literal(std::string_view text) {
    // Non-ASCII text is kept unescaped, and `replace` puts U+FFFD for ill-formed bytes, where the
    // default handler would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora

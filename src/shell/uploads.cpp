// Putting a call's bytes together from the parts the pages send, with the header
// and percent-decoding that both transports share.
#include "shell/uploads.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "commands/export.hpp"

namespace velmora::shell {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::ranges::all_of(s, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Twelve digits at most keep the value below 10^12, which a 64-bit size_t holds, so the result of
// from_chars goes unchecked. Leading zeros are accepted: "007" is 7.
std::optional<std::size_t> parse_size(std::string_view s) {
    if (s.empty() || s.size() > 12 || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

}  // namespace

// Takes the fields in any order, each exactly once; an unknown name, a repeat or a field without
// '=' makes the whole header malformed. One ';' right at the end is accepted, since nothing is
// left to read after it, but "; ;" leaves an empty field and fails. Spaces are trimmed around a
// field, not around its '='.
std::optional<BytesPart> parse_bytes_header(std::string_view value) {
    BytesPart part;
    bool key = false, upload = false, offset = false, total = false;
    while (!value.empty()) {
        const std::size_t cut = value.find(';');
        std::string_view field = trim_space(value.substr(0, cut));
        value = cut == std::string_view::npos ? std::string_view() : value.substr(cut + 1);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = field.substr(0, equals), text = field.substr(equals + 1);
        auto take_size = [&](bool& seen, std::size_t& into) {
            auto number = parse_size(text);
            if (seen || !number) return false;
            seen = true;
            into = *number;
            return true;
        };
        auto take_token = [&](bool& seen, std::string& into) {
            if (seen || !is_token(text)) return false;
            seen = true;
            into = text;
            return true;
        };
        bool ok = name == "key"      ? take_token(key, part.key)
                  : name == "upload" ? take_token(upload, part.upload)
                  : name == "offset" ? take_size(offset, part.offset)
                  : name == "total"  ? take_size(total, part.total)
                                     : false;
        if (!ok) return std::nullopt;
    }
    // The offset may equal the total, which is how an empty file is sent: offset=0; total=0 with
    // no body.
    if (!key || !upload || !offset || !total || part.offset > part.total) return std::nullopt;
    return part;
}

// A '+' stays a '+', and "%00" gives a zero byte.
std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "ab%4" i is 2 and the size 4, so the escape is
        // cut short.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%7B" is 7 * 16 + 11 = 123, a '{'.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool is_media_type(const std::string* content_type, std::string_view media) {
    if (content_type == nullptr) return false;
    std::string_view type = *content_type;
    if (auto cut = type.find(';'); cut != std::string_view::npos) type = type.substr(0, cut);
    return iequals(trim_space(type), media);
}

// Only exported files travel as bytes, so the page shows the export's own refusal.
std::string call_bytes_limit_text() { return std::string(EXPORT_TOO_LARGE_TEXT); }
std::string part_bytes_limit_text() { return fmt::format("a part carries at most {} bytes", kPartBytes); }

// One lock covers the search, the checks and the change, so parts from several threads can't
// interleave. An upload is found by sender and id together, so two senders may pick the same id.
Result<std::optional<std::vector<std::uint8_t>>> Uploads::take(std::string_view sender, std::string_view command,
                                                               const BytesPart& part, std::string_view body) {
    using Taken = std::optional<std::vector<std::uint8_t>>;
    std::lock_guard lock(mutex_);
    auto found =
        std::ranges::find_if(open_, [&](const Upload& u) { return u.sender == sender && u.id == part.upload; });
    // An unknown upload counts as 0 bytes received, so its first part must start at offset 0.
    const std::size_t received = found == open_.end() ? 0 : found->bytes.size();

    // The first failing check gives the text. By the check that subtracts the offset from the
    // total, the offset equals the bytes received, which is 0 or below the total, so the unsigned
    // subtraction can't wrap.
    std::string refused;
    if (part.total > kMaxCallBytes) refused = call_bytes_limit_text();
    else if (body.size() > kPartBytes) refused = part_bytes_limit_text();
    else if (found != open_.end() &&
             (found->command != command || found->key != part.key || found->total != part.total))
        refused = "the part belongs to another call";
    else if (part.offset != received)
        refused = fmt::format("the part at {} does not follow the {} bytes received", part.offset, received);
    else if (body.size() > part.total - part.offset)
        refused = fmt::format("the part runs past the {} bytes announced", part.total);
    else if (body.empty() && part.offset != part.total) refused = "an empty part before the last";
    if (!refused.empty()) {
        // The sender has to begin again at offset 0; even a part sent twice ends its upload, as
        // its offset no longer matches.
        if (found != open_.end()) open_.erase(found);
        return fail(std::move(refused));
    }

    const bool last = part.offset + body.size() == part.total;
    if (found == open_.end()) {
        // The whole in one part: handed over at once, never kept.
        if (last) return Taken(std::vector<std::uint8_t>(body.begin(), body.end()));
        // Entries are added at the back, so the front one was begun first. Its next part then
        // finds 0 bytes received and is refused for its offset.
        if (open_.size() >= kMaxOpenUploads) open_.erase(open_.begin());
        Upload upload{std::string(sender), part.upload, std::string(command), part.key, part.total, {}};
        // Room for the whole at once, so later parts are appended without moving the earlier
        // bytes.
        upload.bytes.reserve(part.total);
        open_.push_back(std::move(upload));
        // push_back can move the entries, so the iterator is taken anew.
        found = open_.end() - 1;
    }
    found->bytes.insert(found->bytes.end(), body.begin(), body.end());
    if (!last) return Taken();
    // The bytes are moved out before erase destroys their entry.
    std::vector<std::uint8_t> whole = std::move(found->bytes);
    open_.erase(found);
    return Taken(std::move(whole));
}

std::size_t Uploads::open() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace velmora::shell

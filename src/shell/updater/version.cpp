/*
 * Turns version text into three numbers and a list of pre-release identifiers, and ranks two such
 * values. Parsing cuts from the right: first what follows '+', then what follows '-', then the
 * three-part core, so a '-' inside build metadata is never taken for a pre-release. Ordering works
 * on the parsed fields alone and relies on parsing having refused leading zeros.
 */
#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::shell::updater {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits, no leading zero, fits 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
    // from_chars reports digits past 18446744073709551615 as out of range, so such a number is
    // refused, not wrapped.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifier(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and empty text gives one empty piece. That
// is how "1.0.0-" and "1.0.0+" get refused. The pieces are views into the text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    auto bad = [&] { return fail("not a semantic version: \"" + std::string(text.substr(0, 64)) + "\""); };
    std::string_view rest = text;
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(rest.substr(plus + 1), '.'))
            if (!valid_identifier(part)) return bad();
        rest = rest.substr(0, plus);
    }
    Version version;
    if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(rest.substr(dash + 1), '.')) {
            std::uint64_t ignored;
            // An all-digit identifier must also read as a number, so "1.0.0-01" is refused while
            // "1.0.0+01" passes. The value is dropped, as compare works on the text.
            if (!valid_identifier(part) || (all_digits(part) && !read_number(part, ignored))) return bad();
            version.prerelease.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
        !read_number(core[2], version.patch))
        return bad();
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release (no pre-release part) comes after every pre-release of it.
    if (a.prerelease.empty() || b.prerelease.empty()) return a.prerelease.empty() <=> b.prerelease.empty();
    const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& x = a.prerelease[i];
        const std::string& y = b.prerelease[i];
        const bool x_number = all_digits(x), y_number = all_digits(y);
        if (x_number && y_number) {
            // No leading zeros: the longer number is the larger.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            // At equal length, text order is number order: "12" comes before "19".
            if (auto c = x <=> y; c != 0) return c;
        } else if (x_number != y_number) {
            return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // With all shared identifiers equal, the longer list comes later: "alpha" before "alpha.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace velmora::shell::updater

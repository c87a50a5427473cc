// Backup file names: calendar arithmetic for the UTC stamp, the exact shape the
// retention rule matches, and path texts with invalid bytes replaced.
#include "backup/names.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace velmora {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01, so that a leap day falls at the end of the counted year and month
    // lengths follow one formula.
    z += 719468;
    // An era is 400 years or 146097 days; subtracting 146096 first makes the truncating division
    // round down for negative days.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0: day-of-year 306 gives 1532 / 153 = 10, which becomes January
    // 1, and the year below goes up by one for January and February.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates toward zero: -1 / 86400 is 0 with remainder -1, so the quotient drops
    // to -1 and the caller gets second 86399, 23:59:59 of 1969-12-31.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string format_backup_timestamp(std::int64_t unix_seconds) {
    const std::int64_t days = floor_div(unix_seconds, 86400);
    const std::int64_t seconds = unix_seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    // The sign is written apart because a width of 4 would count it. A negative year or one past
    // 9999 makes the stamp longer than the shape `is_backup_file_name` accepts.
    const std::string year_text = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
    return fmt::format("{}-{:02}-{:02}_{:02}-{:02}-{:02}", year_text, month, day, seconds / 3600, seconds / 60 % 60,
                       seconds % 60);
}

std::string backup_file_name(std::int64_t unix_seconds) {
    return "velmora-" + format_backup_timestamp(unix_seconds) + ".db";
}

bool is_backup_file_name(std::string_view name) {
    constexpr std::string_view prefix = "velmora-";
    constexpr std::string_view shape = "0000-00-00_00-00-00";
    if (name.size() != prefix.size() + shape.size() + 3) return false;
    if (!name.starts_with(prefix) || !name.ends_with(".db")) return false;
    std::string_view stamp = name.substr(prefix.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Only the shape is tested, not the calendar: month 99 passes.
        if (shape[i] == '0' ? !is_digit(stamp[i]) : stamp[i] != shape[i]) return false;
    }
    return true;
}

std::string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (valid_utf8(bytes)) return bytes;
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            // One replacement for each bad byte, then one step on, so the loop ends on any input.
            // The result is for showing: different paths can give the same text, so it can't stand
            // in for the path itself.
            text.append("\xEF\xBF\xBD");
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

}  // namespace velmora

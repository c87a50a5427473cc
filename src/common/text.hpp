// Small text helpers shared by the commands: Unicode trimming, code-point counts,
// the error-text template.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Removes Unicode white space from both ends; inner white space stays.
// Invalid UTF-8 is left as it is.
std::string trim(std::string_view text);

// Number of Unicode code points of a UTF-8 text (each invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

// The text's first `limit` code points (counted as code_point_count counts them);
// the whole text when it is no longer. A code point is never cut in two.
std::string_view first_code_points(std::string_view text, std::size_t limit);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// True when the text holds a control character (below U+0020, or U+007F to
// U+009F), or bytes that are not well-formed UTF-8.
bool has_control_character(std::string_view text);

// Byte length of the well-formed UTF-8 sequence that starts at `pos`, or 0 when
// the bytes there are ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// "{message}: {cause}" — the one shape of a storage failure.
std::string format_error_text(std::string_view message, std::string_view cause);

// Writes a text as a JSON string literal (double quotes, JSON escapes).
std::string json_string_literal(std::string_view text);

}  // namespace velmora

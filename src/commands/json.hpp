// JSON as the commands read and answer it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmora {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused; no argument or manifest
// comes near it.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses a call's arguments. A key repeated within one object is refused, and so
// is text that is not well-formed JSON (invalid UTF-8 included) and text nested
// deeper than kMaxJsonDepth.
Result<Json> parse_json_arguments(std::string_view text);

// Compact JSON text; invalid UTF-8 in stored texts is replaced, never thrown on.
std::string dump_json(const Json& value);

}  // namespace velmora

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

// Parses a call's arguments. A key repeated within one object is refused, and so
// is text that is not well-formed JSON (invalid UTF-8 included).
Result<Json> parse_json_arguments(std::string_view text);

// Compact JSON text; invalid UTF-8 in stored texts is replaced, never thrown on.
std::string dump_json(const Json& value);

}  // namespace velmora

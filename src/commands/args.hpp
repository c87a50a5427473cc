// Decoding of command arguments and records by key and kind, with the exact
// failure texts the pages see.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/json.hpp"
#include "common/result.hpp"

namespace velmora {

enum class Kind {
    Integer,
    OptionalInteger,
    Text,
    OptionalText,
    Boolean,
    Bytes,
    Integers,
    Record,      // a nested record (its shape in FieldSpec::record)
    RecordList,  // a JSON array of nested records
};

struct RecordSpec;
struct Record;

// A field's value once decoded. Absent optional fields are std::monostate.
using FieldValue = std::variant<std::monostate, std::int64_t, std::string, bool, std::vector<std::uint8_t>,
                                std::vector<std::int64_t>, std::vector<Record>>;

struct FieldSpec {
    std::string_view key;
    Kind kind;
    // Taken when the key is absent; a required field has none. Optional kinds are
    // none when absent whatever this says.
    std::optional<FieldValue> fallback;
    const RecordSpec* record = nullptr;  // for Record and RecordList
};

struct RecordSpec {
    std::string_view name;  // "struct Party"
    std::span<const FieldSpec> fields;
};

struct Record {
    std::vector<FieldValue> values;  // one per field, in field order

    std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(values[i]); }
    std::optional<std::int64_t> optional_integer(std::size_t i) const;
    const std::string& text(std::size_t i) const { return std::get<std::string>(values[i]); }
    std::optional<std::string> optional_text(std::size_t i) const;
    bool boolean(std::size_t i) const { return std::get<bool>(values[i]); }
    const std::vector<std::uint8_t>& bytes(std::size_t i) const {
        return std::get<std::vector<std::uint8_t>>(values[i]);
    }
    const std::vector<std::int64_t>& integers(std::size_t i) const {
        return std::get<std::vector<std::int64_t>>(values[i]);
    }
    const std::vector<Record>& records(std::size_t i) const { return std::get<std::vector<Record>>(values[i]); }
};

// Decodes one value of a kind; the error is the inner text ("invalid type: ...").
Result<FieldValue> decode_value(const Json& value, Kind kind, const RecordSpec* record);
Result<Record> decode_record(const Json& value, const RecordSpec& shape);

// "null", "boolean `true`", "integer `5`", "floating point `5.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// The arguments of one call, read by key.
class Args {
public:
    // `payload` null means the call carried a raw byte payload.
    Args(std::string_view command, Json* payload) : command_(command), payload_(payload) {}

    Result<std::int64_t> integer(std::string_view key) const;
    Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // Bytes given as a binary value (sent beside the arguments) are moved out, not
    // copied: a key's bytes can be taken once.
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    Result<std::vector<std::int64_t>> integers(std::string_view key) const;
    Result<Record> record(std::string_view key, const RecordSpec& shape) const;

    std::string_view command() const { return command_; }

private:
    Result<FieldValue> decode(std::string_view key, Kind kind, const RecordSpec* record) const;
    std::string_view command_;
    Json* payload_;
};

}  // namespace velmora

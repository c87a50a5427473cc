// Reads command arguments and records from the call's JSON, key by key, with the
// failure texts the pages see.
#include "commands/args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora {
namespace {

// Turns the JSON arguments of a call into typed values, or into a failure text naming the command
// and key. The typed readers of Args go through Args::decode, which finds the key and passes its
// value to decode_value; Args::bytes first tries a shortcut for binary values. decode_value and
// decode_record call each other, so nested records are followed as deep as their specs go.
// Decoding stops at the first failure. A Record keeps its values by position in the spec, so
// changing the order of a spec's fields changes the indexes its readers must use.
bool is_optional(Kind kind) { return kind == Kind::OptionalInteger || kind == Kind::OptionalText; }

// For a value of the wrong JSON type: the number 5 where text is due gives "invalid type: integer
// `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

// For a value of the right type but out of range: 300 in a byte list gives "invalid value: integer
// `300`, expected u8".
std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

// Whole numbers below 1e16 in size keep one decimal, so 3.0 reads "3.0" and cannot be mistaken for
// the integer 3; others, such as 2.5, take the shortest form.
std::string describe_float(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16)
        return fmt::format("{:.1f}", value);
    return fmt::format("{}", value);
}

// Rust-style debug escaping of a string.
std::string quote(const std::string& text) {
    std::string out = "\"";
    // The bytes are read as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, do
    // not turn negative and pass for control characters below; they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Accepts integers only: 3.0 is a floating point number to the JSON library and fails as a wrong
// type. The library keeps signed and unsigned numbers apart, so an unsigned one is compared with
// the largest int64 before the cast; 9223372036854775808 is one too many and fails as a bad value
// instead of wrapping to a negative.
Result<std::int64_t> decode_integer(const Json& value, std::string_view expected = "i64") {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return fail(invalid_value(value, expected));
    }
    return fail(invalid_type(value, expected));
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", describe_float(value.get<double>()));
        case Json::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
        // Binary data is described like an array, since the decoders below take it in place of a
        // list of bytes.
        case Json::value_t::array:
        case Json::value_t::binary: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown";
    }
}

// The index is the field's position in the spec and must be within the values, as it is not
// checked. An empty value gives nullopt, and so does a field that holds another type.
std::optional<std::int64_t> Record::optional_integer(std::size_t i) const {
    if (auto* v = std::get_if<std::int64_t>(&values[i])) return *v;
    return std::nullopt;
}

std::optional<std::string> Record::optional_text(std::size_t i) const {
    if (auto* v = std::get_if<std::string>(&values[i])) return *v;
    return std::nullopt;
}

// `record` is needed only for the kinds Record and RecordList, which dereference it without a
// check; for the others it may be null.
Result<FieldValue> decode_value(const Json& value, Kind kind, const RecordSpec* record) {
    switch (kind) {
        case Kind::OptionalInteger:
            // Null becomes an empty value here; anything else falls through and must pass the same
            // test as the required kind.
            if (value.is_null()) return FieldValue{};
            [[fallthrough]];
        case Kind::Integer: {
            VTRY(std::int64_t v, decode_integer(value));
            return FieldValue{v};
        }
        case Kind::OptionalText:
            if (value.is_null()) return FieldValue{};
            [[fallthrough]];
        case Kind::Text:
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            return FieldValue{value.get<std::string>()};
        case Kind::Boolean:
            if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
            return FieldValue{value.get<bool>()};
        case Kind::Bytes: {
            if (value.is_binary()) {
                const auto& bytes = value.get_binary();
                return FieldValue{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
            }
            if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
            std::vector<std::uint8_t> bytes;
            bytes.reserve(value.size());
            for (const Json& element : value) {
                if (!element.is_number_integer()) return fail(invalid_type(element, "u8"));
                // The number is compared in the type it is stored as: a huge unsigned value read
                // as int64 could come out negative. Once it is known to lie in 0 to 255, the read
                // as int64 below cannot lose anything.
                bool in_range = element.is_number_unsigned()
                                    ? element.get<std::uint64_t>() <= 255
                                    : (element.get<std::int64_t>() >= 0 && element.get<std::int64_t>() <= 255);
                if (!in_range) return fail(invalid_value(element, "u8"));
                bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
            }
            return FieldValue{std::move(bytes)};
        }
        case Kind::Integers: {
            // Binary data counts as a list of small integers: each byte becomes one element from 0
            // to 255.
            if (value.is_binary()) {
                const auto& bytes = value.get_binary();
                return FieldValue{std::vector<std::int64_t>(bytes.begin(), bytes.end())};
            }
            if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
            std::vector<std::int64_t> list;
            list.reserve(value.size());
            for (const Json& element : value) {
                VTRY(std::int64_t v, decode_integer(element));
                list.push_back(v);
            }
            return FieldValue{std::move(list)};
        }
        case Kind::Record: {
            VTRY(Record r, decode_record(value, *record));
            // A single record travels as a list of one, the same form a RecordList has;
            // Args::record takes it out again with front(). It is pushed rather than given in an
            // initializer list, which would copy it.
            std::vector<Record> one;
            one.push_back(std::move(r));
            return FieldValue{std::move(one)};
        }
        case Kind::RecordList: {
            // Bytes can never be records, so only an empty binary passes, as an empty list.
            // Otherwise the first byte is reported as the wrong type, just as the first element of
            // an array [7] would be.
            if (value.is_binary()) {
                if (value.get_binary().empty()) return FieldValue{std::vector<Record>{}};
                return fail(invalid_type(Json(value.get_binary().front()), record->name));
            }
            if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
            std::vector<Record> list;
            list.reserve(value.size());
            for (const Json& element : value) {
                VTRY(Record r, decode_record(element, *record));
                list.push_back(std::move(r));
            }
            return FieldValue{std::move(list)};
        }
    }
    return fail("unknown kind");
}

// Takes an object by key or an array by position. Either way the result has exactly one value per
// field of the shape, in the shape's order.
Result<Record> decode_record(const Json& value, const RecordSpec& shape) {
    Record record;
    record.values.reserve(shape.fields.size());
    if (value.is_object()) {
        // The keys are decoded in the order the object gives them, so the first bad
        // value is the one reported; absent fields are looked at after all keys.
        std::vector<std::optional<FieldValue>> decoded(shape.fields.size());
        for (const auto& [key, element] : value.items()) {
            auto field = std::ranges::find(shape.fields, key, &FieldSpec::key);
            // Keys the shape does not name are skipped without a failure, whatever their value.
            if (field == shape.fields.end()) continue;
            VTRY(FieldValue v, decode_value(element, field->kind, field->record));
            decoded[static_cast<std::size_t>(field - shape.fields.begin())] = std::move(v);
        }
        // An absent field is filled in this order: empty if optional, then its fallback, else a
        // failure. The fallback serves absent keys only; an explicit null has already been through
        // decode_value, which refuses it for a kind that is not optional.
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            const FieldSpec& field = shape.fields[i];
            if (decoded[i]) record.values.push_back(std::move(*decoded[i]));
            else if (is_optional(field.kind)) record.values.emplace_back();
            else if (field.fallback) record.values.push_back(*field.fallback);
            else return fail(fmt::format("missing field `{}`", field.key));
        }
        return record;
    }
    // Binary data is never taken as a record. Three bytes for a shape of two fields fail on length
    // here; a shorter run goes on to the last line and fails as a wrong type.
    if (value.is_binary() && value.get_binary().size() > shape.fields.size())
        return fail(fmt::format("invalid length {}, expected fewer elements in array", value.get_binary().size()));
    if (value.is_array()) {
        // The length is checked before any element is decoded, so a surplus element is reported
        // ahead of a bad one.
        if (value.size() > shape.fields.size())
            return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            const FieldSpec& field = shape.fields[i];
            // A short array leaves out the last fields, which are then filled as absent keys are.
            // With three required fields and one element, the loop stops at i = 1 and reports
            // "invalid length 1".
            if (i < value.size()) {
                VTRY(FieldValue v, decode_value(value[i], field.kind, field.record));
                record.values.push_back(std::move(v));
            } else if (is_optional(field.kind)) {
                record.values.emplace_back();
            } else if (field.fallback) {
                record.values.push_back(*field.fallback);
            } else {
                return fail(
                    fmt::format("invalid length {}, expected {} with {} elements", i, shape.name, shape.fields.size()));
            }
        }
        return record;
    }
    return fail(invalid_type(value, shape.name));
}

// Finds one argument and decodes it, wrapping whatever goes wrong in a text with the key and
// command.
Result<FieldValue> Args::decode(std::string_view key, Kind kind, const RecordSpec* record) const {
    auto wrap = [&](const std::string& inner) {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
    };
    // A null payload stands for a call that sent raw bytes. This is tested before the optional
    // kinds are considered, so even an optional argument fails on such a call.
    if (payload_ == nullptr)
        return fail(wrap(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     command_, key)));
    // A payload that is not an object leaves this null and is treated as if the key were missing.
    const Json* value = nullptr;
    if (payload_->is_object()) {
        auto found = payload_->find(key);
        if (found != payload_->end()) value = &*found;
    }
    if (value == nullptr) {
        // An absent optional argument gives the same empty value as an explicit null, so callers
        // cannot tell the two apart.
        if (is_optional(kind)) return FieldValue{};
        return fail(wrap(fmt::format("command {} missing required key {}", command_, key)));
    }
    auto decoded = decode_value(*value, kind, record);
    if (!decoded) return fail(wrap(decoded.error()));
    return decoded;
}

Result<std::int64_t> Args::integer(std::string_view key) const {
    VTRY(FieldValue v, decode(key, Kind::Integer, nullptr));
    // A successful decode of this kind always holds an int64, so the get cannot throw; the other
    // required readers rely on the same match of kind and type.
    return std::get<std::int64_t>(v);
}

Result<std::optional<std::int64_t>> Args::optional_integer(std::string_view key) const {
    VTRY(FieldValue v, decode(key, Kind::OptionalInteger, nullptr));
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::optional<std::int64_t>(*i);
    return std::optional<std::int64_t>{};
}

Result<std::string> Args::text(std::string_view key) const {
    VTRY(FieldValue v, decode(key, Kind::Text, nullptr));
    return std::move(std::get<std::string>(v));
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    VTRY(FieldValue v, decode(key, Kind::OptionalText, nullptr));
    if (auto* s = std::get_if<std::string>(&v)) return std::optional<std::string>(std::move(*s));
    return std::optional<std::string>{};
}

Result<bool> Args::boolean(std::string_view key) const {
    VTRY(FieldValue v, decode(key, Kind::Boolean, nullptr));
    return std::get<bool>(v);
}

// A binary value is moved out of the payload, not copied, which spares a second copy of large
// data. Although the method is const, it changes the payload, so such a key should be read only
// once. Other forms, and all failures, go through decode.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    if (payload_ != nullptr && payload_->is_object()) {
        auto found = payload_->find(key);
        if (found != payload_->end() && found->is_binary())
            return std::move(static_cast<std::vector<std::uint8_t>&>(found->get_binary()));
    }
    VTRY(FieldValue v, decode(key, Kind::Bytes, nullptr));
    return std::move(std::get<std::vector<std::uint8_t>>(v));
}

Result<std::vector<std::int64_t>> Args::integers(std::string_view key) const {
    VTRY(FieldValue v, decode(key, Kind::Integers, nullptr));
    return std::move(std::get<std::vector<std::int64_t>>(v));
}

Result<Record> Args::record(std::string_view key, const RecordSpec& shape) const {
    VTRY(FieldValue v, decode(key, Kind::Record, &shape));
    return std::move(std::get<std::vector<Record>>(v).front());
}

}  // namespace velmora

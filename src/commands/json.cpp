#include "commands/json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace velmora {
namespace {

// Builds the arguments' DOM from the parser's events. A key repeated within one
// object is refused. A long array of whole numbers 0..255 (a file's bytes) is
// kept as one byte per element instead of one JSON value per element, so a file
// of tens of megabytes does not take gigabytes while it is decoded. Nesting
// deeper than kMaxJsonDepth is refused as it opens, before anything deeper is
// built: copying, comparing or writing a document recurses once per level.
class ArgumentBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    static constexpr std::size_t kCompactFrom = 1024;

    explicit ArgumentBuilder(Json& root) : root_(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(number_integer_t value) {
        if (value >= 0 && value <= 255 && take_byte(static_cast<std::uint8_t>(value))) return true;
        return add(Json(value));
    }
    bool number_unsigned(number_unsigned_t value) {
        if (value <= 255 && take_byte(static_cast<std::uint8_t>(value))) return true;
        return add(Json(value));
    }
    bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
    bool string(string_t& value) { return add(Json(std::move(value))); }
    bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        if (!open_level()) return false;
        if (!add(Json::object())) return false;
        open_.push_back({current_, {}, {}, false});
        return true;
    }
    bool key(string_t& name) {
        if (!open_.back().keys.insert(name).second) {
            error_ = "duplicate key `" + name + "` in the arguments";
            return false;
        }
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!open_level()) return false;
        if (!add(Json::array())) return false;
        open_.push_back({current_, {}, {}, true});
        return true;
    }
    bool end_array() {
        Open& array = open_.back();
        if (array.compact && array.bytes.size() >= kCompactFrom) {
            *array.value = Json::binary(std::move(array.bytes));
        } else {
            spill(array);
        }
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Open {
        Json* value;
        std::set<std::string, std::less<>> keys;  // objects
        std::vector<std::uint8_t> bytes;          // arrays: leading small numbers not yet stored
        bool compact;                             // arrays: every element so far was a small number
    };

    bool open_level() {
        if (open_.size() < kMaxJsonDepth) return true;
        error_ = fmt::format("the JSON is nested deeper than {} levels", kMaxJsonDepth);
        return false;
    }

    bool take_byte(std::uint8_t byte) {
        if (open_.empty() || !open_.back().compact || !open_.back().value->is_array()) return false;
        open_.back().bytes.push_back(byte);
        return true;
    }

    // Stores the bytes held back so far as ordinary elements.
    static void spill(Open& array) {
        if (!array.compact) return;
        array.compact = false;
        for (std::uint8_t byte : array.bytes) array.value->push_back(Json(byte));
        array.bytes.clear();
        array.bytes.shrink_to_fit();
    }

    bool add(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            current_ = &root_;
            return true;
        }
        Open& parent = open_.back();
        if (parent.value->is_array()) {
            spill(parent);
            parent.value->push_back(std::move(value));
            current_ = &parent.value->back();
        } else {
            current_ = &((*parent.value)[pending_key_] = std::move(value));
        }
        return true;
    }

    Json& root_;
    Json* current_ = nullptr;
    std::vector<Open> open_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

Result<Json> parse_json_arguments(std::string_view text) {
    Json root;
    ArgumentBuilder builder(root);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok || !builder.error().empty())
        return fail(builder.error().empty() ? std::string("malformed JSON") : builder.error());
    return root;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace velmora

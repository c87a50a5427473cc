// The streaming JSON writer: escapes texts and writes numbers, keys and nesting
// straight into one string.
#include "commands/json_writer.hpp"

#include <charconv>

#include "common/text.hpp"

namespace velmora {

// Builds JSON by appending to one string, with commas placed by a stack of flags, one for each
// open container. Values, keys and opening brackets first pass through separate(), which writes a
// comma unless the container is still empty or a key has just been written. For {"a":1,"b":2}, key
// a finds the flag true and writes no comma, value 1 uses up after_key_, and key b writes the
// comma. Callers must balance the brackets and put a key before each value in an object.
void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::open(char bracket) {
    separate();
    out_ += bracket;
    first_.push_back(true);
    return *this;
}

// Needs an open container, since it pops the stack. It skips separate() because a closing bracket
// takes no comma; the parent's flag was already cleared when this container was opened.
JsonWriter& JsonWriter::close(char bracket) {
    out_ += bracket;
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    separate();
    // The longest 64-bit number, -9223372036854775808, takes 20 characters, so the conversion
    // fits.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    out_.append(buffer, end);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            std::size_t len = utf8_sequence_length(text, pos);
            if (len == 0) {
                // These three bytes are U+FFFD in UTF-8. Moving on by a single byte lets the scan
                // pick up again at the next possible start of a character.
                out += "\xEF\xBF\xBD";
                ++pos;
            } else {
                out.append(text.substr(pos, len));
                pos += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++pos;
    }
    out += '"';
}

}  // namespace velmora

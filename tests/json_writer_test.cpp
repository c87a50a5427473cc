// The streaming JSON writer agrees with the document library on what it writes.
#include <gtest/gtest.h>

#include "commands/json.hpp"
#include "commands/json_writer.hpp"

namespace velmora {
namespace {

// Both halves compare exact text: first string escaping against dump_json, then nesting,
// separators and absent optionals against a literal.
TEST(JsonWriter, WritesWhatTheDocumentLibraryWould) {
    // The explicit length 5 keeps the embedded NUL and the x after it; without it the string would
    // end at nul. The last three entries are not valid UTF-8, so bad bytes must come out alike
    // too.
    const std::string texts[] = {"",
                                 "ولمورا",
                                 "a\"b\\c",
                                 "line\nbreak\ttab\r",
                                 std::string("nul\0x", 5),
                                 "\x01\x1f\x7f",
                                 "bad \xff byte",
                                 "cut \xd8",
                                 "\xed\xa0\x80 surrogate"};
    for (const std::string& text : texts) {
        std::string ours;
        append_json_string(ours, text);
        EXPECT_EQ(ours, dump_json(Json(text))) << text;
    }
    JsonWriter out;
    // The minimum is spelled as a subtraction because 9223372036854775808 does not fit the signed
    // type before the minus applies.
    out.begin_object().key("a").begin_array().value(std::int64_t{-9223372036854775807 - 1}).null().value(true);
    out.begin_object().end_object().begin_array().end_array().end_array();
    out.key("b").value(std::optional<std::string>{}).key("c").value(std::optional<std::int64_t>{7}).end_object();
    EXPECT_EQ(out.take(), R"({"a":[-9223372036854775808,null,true,{},[]],"b":null,"c":7})");
}

}  // namespace
}  // namespace velmora

// Argument and record decoding: the exact texts the pages see.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

// A test-only command table that echoes what each kind decodes to, so that every
// kind is reached through the real dispatcher.
Answer echo_kinds(Call& call) {
    // Decoding follows the order of these lines and stops at the first failure, so a payload with
    // several faults is reported by its earliest key: `{}` names `id`, though `text` and the
    // others are missing as well.
    Json out = Json::object();
    VTRY(out["id"], call.args.integer("id"));
    VTRY(auto maybe, call.args.optional_integer("maybe"));
    // An optional integer that was absent or null is echoed as null, so the two cases give the
    // same answer text.
    out["maybe"] = maybe ? Json(*maybe) : Json(nullptr);
    VTRY(out["text"], call.args.text("text"));
    VTRY(out["flag"], call.args.boolean("flag"));
    VTRY(out["bytes"], call.args.bytes("bytes"));
    VTRY(out["list"], call.args.integers("list"));
    // The handle is not used in the reply. Asking for it makes the command fail when no state is
    // registered, and asking last lets argument errors win, which
    // ArgumentFailureWinsOverMissingState depends on.
    VTRY(Database database, call.database());
    return Reply::json(out);
}

// The third member is the value a field takes when it is left out. Text fields with nullopt are
// required, while the optional integer simply becomes null. The order here is also the element
// order when a record arrives as an array, and gives the positions echo_party reads, so a moved
// row must be moved there too.
const FieldSpec kPartyFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"name", Kind::Text, std::nullopt},
    {"phone", Kind::Text, FieldValue{std::string()}},
    {"address", Kind::Text, FieldValue{std::string()}},
    {"note", Kind::Text, FieldValue{std::string()}},
    {"kind", Kind::Text, std::nullopt},
    {"openingBalance", Kind::Integer, FieldValue{std::int64_t{0}}},
    {"balance", Kind::Integer, FieldValue{std::int64_t{0}}},
};
// The first string is the name that failure texts show, as in `expected struct Party with 8
// elements`; the 8 is the number of rows above.
const RecordSpec kParty{"struct Party", kPartyFields};

// The record is read by position, not by key: 0 is `id`, 1 to 5 are the texts from `name` to
// `kind`, and 6 and 7 are the two balances. The reply is an array, so a value decoded into the
// wrong slot shows up at once.
Answer echo_party(Call& call) {
    VTRY(Record party, call.args.record("input", kParty));
    Json out = Json::array();
    out.push_back(party.optional_integer(0) ? Json(*party.optional_integer(0)) : Json(nullptr));
    for (std::size_t i = 1; i <= 5; ++i) out.push_back(party.text(i));
    out.push_back(party.integer(6));
    out.push_back(party.integer(7));
    return Reply::json(out);
}

class DecodeTest : public ::testing::Test {
protected:
    // echo_party is registered under the name save_party, which is why the failure texts below
    // speak of that command although this echo stores nothing.
    DecodeTest() : dispatcher({{"echo_kinds", echo_kinds}, {"save_party", echo_party}}) {
        // Without this step both echo commands would stop at the missing state even when their
        // arguments are good.
        dispatcher.manage(Database(temp.path()));
    }
    // Folds both outcomes into one string, so a test can compare a success or a failure with one
    // expectation. The `error: ` prefix is added here and is not part of the dispatcher's own
    // text.
    std::string call(std::string_view name, std::string_view json) {
        auto answer = dispatcher.call(name, json);
        return answer ? answer->text() : "error: " + answer.error();
    }
    // Members are destroyed in reverse order, so the dispatcher goes before the directory that its
    // database path points into. Keep the two in this order.
    testing::TempDir temp;
    Dispatcher dispatcher;
};

// The outer braces are left off so that tests can append further keys before closing the object.
// The list holds the smallest and the largest 64-bit signed integers, so both ends of the range
// pass through every test that expects this payload to succeed.
constexpr std::string_view kValid =
    R"("id":1,"maybe":null,"text":"x","flag":true,"bytes":[0,255],"list":[-9223372036854775808,9223372036854775807])";

std::string with(std::string_view replacement_key, std::string_view value) {
    // Builds the valid payload with one key's value replaced (or the key dropped
    // when value is empty).
    Json payload = Json::parse("{" + std::string(kValid) + "}");
    // The value is parsed as JSON, so a string has to bring its own quotes: `7` sets a number and
    // `"7"` with quotes sets text. A key that is not in the payload yet is added, which is how the
    // `extra` key gets in.
    if (value.empty()) payload.erase(std::string(replacement_key));
    else payload[std::string(replacement_key)] = Json::parse(value);
    return payload.dump();
}

TEST_F(DecodeTest, EveryKindDecodesItsValues) {
    EXPECT_EQ(
        call("echo_kinds", "{" + std::string(kValid) + "}"),
        R"({"id":1,"maybe":null,"text":"x","flag":true,"bytes":[0,255],"list":[-9223372036854775808,9223372036854775807]})");
    // An optional key that is absent decodes as none; an unknown key is ignored.
    EXPECT_EQ(call("echo_kinds", with("maybe", "")), call("echo_kinds", with("extra", "1")));
}

// One key is broken at a time in an otherwise valid payload, so the text can come only from that
// key.
TEST_F(DecodeTest, FailureTextsNameTheKeyAndTheCommand) {
    struct Case {
        std::string key;
        std::string value;  // empty: key absent
        std::string inner;
    };
    // The wording separates a wrong type from a wrong value. 9223372036854775808 is one above the
    // i64 maximum, so it is still an integer but an invalid value, as 256 and -1 are for u8. 5.0
    // and 1e3 count as floating point although they are whole numbers, and the second is printed
    // as `1000.0`.
    const Case cases[] = {
        {"id", "", "command echo_kinds missing required key id"},
        {"id", "true", "invalid type: boolean `true`, expected i64"},
        {"id", "null", "invalid type: null, expected i64"},
        {"id", "5.5", "invalid type: floating point `5.5`, expected i64"},
        {"id", "5.0", "invalid type: floating point `5.0`, expected i64"},
        {"id", "1e3", "invalid type: floating point `1000.0`, expected i64"},
        {"id", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"id", "\"7\"", "invalid type: string \"7\", expected i64"},
        {"id", "[1]", "invalid type: sequence, expected i64"},
        {"id", "{}", "invalid type: map, expected i64"},
        {"maybe", "\"1\"", "invalid type: string \"1\", expected i64"},
        {"text", "1", "invalid type: integer `1`, expected a string"},
        {"text", "null", "invalid type: null, expected a string"},
        {"text", "\"a\\\"b\\\\c\\n\"", "__skip__"},
        {"flag", "0", "invalid type: integer `0`, expected a boolean"},
        {"bytes", "\"abc\"", "invalid type: string \"abc\", expected a sequence"},
        {"bytes", "[256]", "invalid value: integer `256`, expected u8"},
        {"bytes", "[-1]", "invalid value: integer `-1`, expected u8"},
        {"bytes", "[1.5]", "invalid type: floating point `1.5`, expected u8"},
        {"list", "[1,\"2\"]", "invalid type: string \"2\", expected i64"},
        {"list", "7", "invalid type: integer `7`, expected a sequence"},
    };
    for (const Case& c : cases) {
        if (c.inner == "__skip__") continue;
        SCOPED_TRACE(c.key + " = " + c.value);
        // A missing key names the command twice, once in this wrapper and once in the inner text,
        // and both are part of the expected wording.
        EXPECT_EQ(call("echo_kinds", with(c.key, c.value)),
                  "error: invalid args `" + c.key + "` for command `echo_kinds`: " + c.inner);
    }
}

// The raw string is JSON source: it decodes to a quote, a backslash and a real line break between
// the letters. The message must escape them again, so the decoded text can neither end the quoted
// part early nor split the line.
TEST_F(DecodeTest, StringsInFailureTextsAreEscaped) {
    EXPECT_EQ(
        call("echo_kinds", with("id", R"("a\"b\\c\n")")),
        "error: invalid args `id` for command `echo_kinds`: invalid type: string \"a\\\"b\\\\c\\n\", expected i64");
}

// The digits of this number without the sign are 9223372036854775808, which does not fit a signed
// 64-bit integer. A decoder that read the magnitude first and negated it afterwards would go wrong
// here.
TEST_F(DecodeTest, TheSmallestIntegerIsAccepted) {
    EXPECT_THAT(call("echo_kinds", with("id", "-9223372036854775808")),
                ::testing::HasSubstr("\"id\":-9223372036854775808"));
    // An empty array is a value and not an absent key, so it must come back as `[]` instead of
    // raising the missing key error.
    EXPECT_THAT(call("echo_kinds", with("bytes", "[]")), ::testing::HasSubstr("\"bytes\":[]"));
}

TEST_F(DecodeTest, LongArraysDecodeLikeShortOnes) {
    // Long arrays of small numbers are held compactly while decoding; every kind
    // must still see them as the same sequence, and a bad element keeps its text.
    Json payload = Json::parse("{" + std::string(kValid) + "}");
    std::vector<int> bytes(5000);
    // The remainder keeps each element within 0 to 255, so the same numbers are valid both as
    // bytes and as integers. Element 300 becomes 44 and element 4999 becomes 135.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int>(i % 256);
    payload["bytes"] = bytes;
    payload["list"] = bytes;
    Json echoed = Json::parse(call("echo_kinds", payload.dump()));
    EXPECT_EQ(echoed["bytes"].size(), 5000u);
    EXPECT_EQ(echoed["bytes"][4999], 4999 % 256);
    EXPECT_EQ(echoed["list"][300], 300 % 256);

    // The bad element goes in at index 5000, after 5000 good ones, so the range check has to hold
    // to the very end of a long array.
    bytes.push_back(256);
    payload["bytes"] = bytes;
    EXPECT_EQ(call("echo_kinds", payload.dump()),
              "error: invalid args `bytes` for command `echo_kinds`: invalid value: integer `256`, expected u8");
    // The length is judged before the elements: had they been decoded first, the second one, an
    // integer where `name` wants text, would have given a type error instead.
    EXPECT_EQ(call("save_party", Json{{"input", std::vector<int>(2000, 1)}}.dump()),
              "error: invalid args `input` for command `save_party`: invalid length 2000, expected fewer elements in "
              "array");
    EXPECT_EQ(call("echo_kinds", with("id", Json(std::vector<int>(2000, 1)).dump())),
              "error: invalid args `id` for command `echo_kinds`: invalid type: sequence, expected i64");
}

TEST_F(DecodeTest, MalformedPayloadsAreRefusedWithoutACrash) {
    // In order: no text at all, an unclosed object, a trailing comma, a cut-off literal, a byte
    // that is not valid UTF-8, an unclosed array, and half of a surrogate pair. The error names no
    // key because parsing fails before any key is looked up.
    const std::string_view bad[] = {"", "{", "{\"id\":1,}", "nul", "{\"id\":\"\xff\"}", "[1,2", "\"\\ud800\""};
    for (auto text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THAT(call("echo_kinds", text), ::testing::StartsWith("error: invalid args for command `echo_kinds`"));
    }
}

TEST_F(DecodeTest, DeepNestingIsRefusedBeforeTheDocumentIsBuilt) {
    // Arrays or objects `depth` deep as the value of an extra key.
    auto nested = [](std::size_t depth, bool objects) {
        // The payload's own object adds one level to `depth`. The value sits under an unknown key
        // that no handler reads, so the limit is seen to apply to the whole document and not just
        // to the arguments in use.
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
        return "{" + std::string(kValid) + ",\"extra\":" + text + "}";
    };
    const std::string refused =
        "error: invalid args for command `echo_kinds`: the JSON is nested deeper than 64 levels";
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        // 100,000 levels overflowed the stack once the document was copied.
        EXPECT_EQ(call("echo_kinds", nested(100000, objects)), refused);
        EXPECT_EQ(call("echo_kinds", nested(64, objects)), refused);  // 65 with the outer object
        // 63 levels and the outer object make exactly 64, the deepest document that is still
        // accepted.
        EXPECT_THAT(call("echo_kinds", nested(63, objects)), ::testing::StartsWith(R"({"id":1,)"));
    }
    // Unclosed nesting is refused at the same depth, before the text ends.
    EXPECT_EQ(call("echo_kinds", std::string(200000, '[')), refused);
}

TEST_F(DecodeTest, AKeyGivenTwiceIsRefused) {
    // The other required keys are missing too, yet the repeated key is what gets reported, because
    // the payload is refused as a whole before its arguments are decoded.
    EXPECT_EQ(call("echo_kinds", R"({"id":1,"id":2})"),
              "error: invalid args for command `echo_kinds`: duplicate key `id` in the arguments");
    // Also inside a nested record.
    EXPECT_THAT(call("save_party", R"({"input":{"name":"a","kind":"customer","name":"b"}})"),
                ::testing::HasSubstr("duplicate key `name`"));
}

TEST_F(DecodeTest, APayloadThatIsNoObjectHasNoKeys) {
    // The text is valid JSON, so it passes the parser and fails only when the first key, `id`, is
    // asked for.
    EXPECT_EQ(call("echo_kinds", "[1,2]"),
              "error: invalid args `id` for command `echo_kinds`: command echo_kinds "
              "missing required key id");
}

TEST_F(DecodeTest, ARawBytePayloadIsRefusedForEveryKey) {
    std::promise<Answer> promise;
    Payload payload{std::vector<std::uint8_t>{1, 2, 3}};
    // dispatch returns true although the command is going to fail; the failure itself reaches the
    // callback, and the promise carries it back to the test.
    ASSERT_TRUE(dispatcher.dispatch("echo_kinds", payload, [&](Answer a) { promise.set_value(std::move(a)); }));
    auto answer = promise.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "invalid args `id` for command `echo_kinds`: command echo_kinds expected a value for "
              "key id but the IPC call used a bytes payload");
}

TEST_F(DecodeTest, BytesBesideTheArgumentsStandForTheirKey) {
    // The callback refers to the local promise, so the wait on its future must stay inside this
    // lambda; returning earlier would leave the callback with a dangling reference.
    auto call_with_bytes = [&](std::string json, std::string key) {
        std::promise<Answer> promise;
        Payload payload = Payload::json_with_bytes(std::move(json), std::move(key), {1, 2, 255});
        EXPECT_TRUE(
            dispatcher.dispatch("echo_kinds", std::move(payload), [&](Answer a) { promise.set_value(std::move(a)); }));
        auto answer = promise.get_future().get();
        return answer ? answer->text() : "error: " + answer.error();
    };
    struct Case {
        std::string json, key, answer;
    };
    // The attached bytes act as an ordinary value of the key they are sent with. Beside a JSON
    // `bytes` key they are a duplicate, under `text` they are a sequence of the wrong type, and
    // under an unknown key they are ignored, so `bytes` is still missing.
    const Case cases[] = {
        {with("bytes", ""), "bytes", R"({"id":1,"maybe":null,"text":"x","flag":true,"bytes":[1,2,255],)"},
        {"{" + std::string(kValid) + "}", "bytes",
         "error: invalid args for command `echo_kinds`: duplicate key `bytes` in the arguments"},
        {with("text", ""), "text",
         "error: invalid args `text` for command `echo_kinds`: invalid type: sequence, expected a string"},
        {with("bytes", ""), "other",
         "error: invalid args `bytes` for command `echo_kinds`: command echo_kinds missing "
         "required key bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.json);
        // The first expected answer stops right after the bytes, so only the beginning is
        // compared.
        EXPECT_THAT(call_with_bytes(c.json, c.key), ::testing::StartsWith(c.answer));
    }
}

TEST_F(DecodeTest, RecordsFromObjectsAndArrays) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string kPrefix = "error: invalid args `input` for command `save_party`: ";
    // For a short array the reported length is the first position that could not be filled. `[]`
    // gives 1, since `id` at 0 may be absent but `name` at 1 may not. `[null,"a"]` gives 5, since
    // positions 2 to 4 have defaults and `kind` at 5 has none. A default replaces an absent field
    // only, so an explicit null for `phone` is a type error.
    const Case cases[] = {
        {R"({"name":"a","kind":"customer"})", R"([null,"a","","","","customer",0,0])"},
        {R"([null,"a","","","","customer"])", R"([null,"a","","","","customer",0,0])"},
        {R"([4,"a","p","ad","n","supplier",-5])", R"([4,"a","p","ad","n","supplier",-5,0])"},
        {R"([4,"a","p","ad","n","supplier",-5,500])", R"([4,"a","p","ad","n","supplier",-5,500])"},
        {R"({"id":null,"name":"a","kind":"customer","balance":500,"extra":true})",
         R"([null,"a","","","","customer",0,500])"},
        {R"({"name":"a"})", kPrefix + "missing field `kind`"},
        {R"({"kind":"customer"})", kPrefix + "missing field `name`"},
        {R"([])", kPrefix + "invalid length 1, expected struct Party with 8 elements"},
        {R"([null])", kPrefix + "invalid length 1, expected struct Party with 8 elements"},
        {R"([null,"a"])", kPrefix + "invalid length 5, expected struct Party with 8 elements"},
        {R"([null,"a","","",""])", kPrefix + "invalid length 5, expected struct Party with 8 elements"},
        {R"([null,"a","","","","customer",0,0,1])", kPrefix + "invalid length 9, expected fewer elements in array"},
        {R"("party")", kPrefix + "invalid type: string \"party\", expected struct Party"},
        {R"(null)", kPrefix + "invalid type: null, expected struct Party"},
        {R"({"name":"a","kind":"customer","phone":null})", kPrefix + "invalid type: null, expected a string"},
        {R"({"name":"a","kind":"customer","openingBalance":null})", kPrefix + "invalid type: null, expected i64"},
        {R"({"name":"a","kind":"customer","id":"3"})", kPrefix + "invalid type: string \"3\", expected i64"},
        // Keys are decoded in the object's order; absent fields count only after all keys.
        {R"({"kind":5})", kPrefix + "invalid type: integer `5`, expected a string"},
        {R"({"openingBalance":"x","name":5,"kind":"customer"})", kPrefix + "invalid type: string \"x\", expected i64"},
        {R"({"phone":"p","name":"a"})", kPrefix + "missing field `kind`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(call("save_party", R"({"input":)" + c.input + "}"), c.expected);
    }
}

TEST_F(DecodeTest, ArgumentFailureWinsOverMissingState) {
    // This dispatcher never gets a manage call, so `{}` has two faults at once, a missing key and
    // missing state. The second call repairs only the arguments, and then the state error appears.
    Dispatcher stateless({{"echo_kinds", echo_kinds}});
    auto bad = stateless.call("echo_kinds", "{}");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), ::testing::HasSubstr("missing required key id"));
    auto good = stateless.call("echo_kinds", "{" + std::string(kValid) + "}");
    ASSERT_FALSE(good);
    EXPECT_EQ(good.error(),
              "state not managed for field `database` on command `echo_kinds`. You must call "
              "`.manage()` before using this command");
}

}  // namespace
}  // namespace velmora

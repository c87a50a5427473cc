// Putting a call's bytes together from its parts: the header, the order of the
// parts, the bounds, and what a refused part leaves behind.
// Case groups: the Velmora-Bytes header; percent-decoding; parts in order; parts
// that are refused; the bounds.
#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/uploads.hpp"

namespace velmora::shell {
namespace {

// The table checks acceptance alone; the single header after it checks that each value lands in
// its own field.
TEST(BytesHeader, FieldsInAnyOrderAndNothingElse) {
    struct Case {
        std::string header;
        bool ok;
    };
    // An offset may equal the total, as in 5 of 5 or 0 of 0, but 6 of 5 is refused. Spaces after a
    // semicolon are optional, while a space inside a value, an unknown or repeated field, a sign
    // or a hex prefix refuses the whole header.
    const Case cases[] = {
        {"key=data; upload=4f0c9a1e; offset=0; total=67108864", true},
        {"total=5;offset=5;upload=a-b_c;key=image", true},
        {"key=data; upload=x; offset=0; total=0", true},
        {"key=data; upload=x; offset=6; total=5", false},  // past the end
        {"key=data; upload=x; offset=0", false},           // no total
        {"key=data; upload=x; offset=0; total=1; x=1", false},
        {"key=data; key=data; upload=x; offset=0; total=1", false},
        {"key=da ta; upload=x; offset=0; total=1", false},
        {"key=; upload=x; offset=0; total=1", false},
        {"key=data; upload=" + std::string(65, 'a') + "; offset=0; total=1", false},
        {"key=data; upload=x; offset=-1; total=1", false},
        {"key=data; upload=x; offset=0x0; total=1", false},
        {"key=data; upload=x; offset=0; total=1000000000000", false},  // more digits than any call
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_bytes_header(c.header).has_value(), c.ok) << c.header;
    // The four values differ from one another and stand in another order than in the first row, so
    // a parser that went by position would fail here.
    auto part = parse_bytes_header("total=9; offset=4; upload=u1; key=data");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->key, "data");
    EXPECT_EQ(part->upload, "u1");
    EXPECT_EQ(part->offset, 4u);
    EXPECT_EQ(part->total, 9u);
}

TEST(PercentDecoding, StrictEscapes) {
    // %D9%81 is one letter in two bytes of UTF-8, so an escape must decode to a raw byte and not
    // to a character of its own.
    EXPECT_EQ(percent_decode("%7B%22fileName%22%3A%22%D9%81%22%7D"), R"({"fileName":"ف"})");
    EXPECT_EQ(percent_decode("plain"), "plain");
    // A broken escape yields no value at all: no digits, one digit, digits that are not
    // hexadecimal, and one cut off after good text, where the text already decoded is not returned
    // either.
    for (std::string_view bad : {"%", "%7", "%zz", "a%2"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

// GoogleTest builds a new fixture for each test, so uploads starts empty and a call left open by
// one test cannot count against the limit in another.
class UploadsTest : public ::testing::Test {
protected:
    static BytesPart part(std::string upload, std::size_t offset, std::size_t total, std::string key = "data") {
        return BytesPart{std::move(key), std::move(upload), offset, total};
    }
    // The values count up from `first` and wrap after 256. With the default start of 97 the byte
    // at index 159 is zero, so longer bodies hold bytes that handling them as text would mangle.
    static std::string bytes(std::size_t size, char first = 'a') {
        std::string out(size, '\0');
        std::iota(out.begin(), out.end(), first);
        return out;
    }
    Uploads uploads;
};

// take answers on two levels: the outer value says the part was accepted, the inner one holds the
// whole call once its last byte is in. Both have to be looked at, as an accepted part with an
// empty inner value means more is awaited.
TEST_F(UploadsTest, PartsInOrderMakeTheWhole) {
    // 2 x 1048576 + 5 = 2097157 bytes, sent as two full parts and a last one of 5.
    const std::string whole = bytes(kPartBytes * 2 + 5);
    const std::string_view view = whole;
    auto first = uploads.take("main", "save_export_file", part("u", 0, whole.size()), view.substr(0, kPartBytes));
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    auto second = uploads.take("main", "save_export_file", part("u", kPartBytes, whole.size()),
                               view.substr(kPartBytes, kPartBytes));
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(uploads.open(), 1u);
    auto last =
        uploads.take("main", "save_export_file", part("u", 2 * kPartBytes, whole.size()), view.substr(2 * kPartBytes));
    ASSERT_TRUE(last);
    ASSERT_TRUE(*last);
    EXPECT_EQ(std::string((*last)->begin(), (*last)->end()), whole);
    EXPECT_EQ(uploads.open(), 0u);

    // The whole in one part, empty included, is handed over at once.
    auto single = uploads.take("main", "save_export_file", part("v", 0, 3), "abc");
    ASSERT_TRUE(single && *single);
    EXPECT_EQ((*single)->size(), 3u);
    auto empty = uploads.take("main", "save_export_file", part("w", 0, 0), "");
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());
    EXPECT_EQ(uploads.open(), 0u);
}

// Each second part breaks one rule and fits otherwise, so the refusal text shows which check
// fired. For another total, 4 + 7 = 11 fits the 11 it announces, which leaves the mismatch with
// the first part's 10 as the reason.
TEST_F(UploadsTest, APartOutOfPlaceIsRefusedAndDropsItsCall) {
    struct Case {
        std::string name;
        std::string command;
        BytesPart second;
        std::string body;
        std::string refusal;
    };
    // Every case first sends 4 bytes of a 10-byte call "u" of save_export_file.
    const Case cases[] = {
        {"a gap", "save_export_file", part("u", 5, 10), "xxxxx", "the part at 5 does not follow the 4 bytes received"},
        {"sent again", "save_export_file", part("u", 0, 10), "xxxx",
         "the part at 0 does not follow the 4 bytes received"},
        {"past the end", "save_export_file", part("u", 4, 10), "xxxxxxx", "the part runs past the 10 bytes announced"},
        {"another total", "save_export_file", part("u", 4, 11), "xxxxxxx", "the part belongs to another call"},
        {"another key", "save_export_file", part("u", 4, 10, "image"), "xxxxxx", "the part belongs to another call"},
        {"another command", "set_product_image", part("u", 4, 10), "xxxxxx", "the part belongs to another call"},
        {"empty before the last", "save_export_file", part("u", 4, 10), "", "an empty part before the last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Using "u" again in each round works because the refusal before it left no call open;
        // otherwise this part at 0 would itself be refused as sent again.
        ASSERT_TRUE(uploads.take("main", "save_export_file", part("u", 0, 10), "abcd"));
        auto refused = uploads.take("main", c.command, c.second, c.body);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
        EXPECT_EQ(uploads.open(), 0u);
        // Nothing of the dropped call is left to finish it.
        auto rest = uploads.take("main", "save_export_file", part("u", 4, 10), "efghij");
        // This part would have completed the call, 4 + 6 = 10, had the first 4 bytes been kept.
        ASSERT_FALSE(rest);
        EXPECT_EQ(rest.error(), "the part at 4 does not follow the 0 bytes received");
    }
}

// Both senders use the same id, command, offsets and total, and their parts are interleaved, so
// the sender's name alone tells the calls apart.
TEST_F(UploadsTest, CallsOfEachSenderAreKeptApart) {
    ASSERT_TRUE(uploads.take("main", "save_export_file", part("u", 0, 6), "abc"));
    ASSERT_TRUE(uploads.take("splashscreen", "save_export_file", part("u", 0, 6), "xyz"));
    auto main = uploads.take("main", "save_export_file", part("u", 3, 6), "def");
    auto splash = uploads.take("splashscreen", "save_export_file", part("u", 3, 6), "uvw");
    ASSERT_TRUE(main && *main && splash && *splash);
    EXPECT_EQ(std::string((*main)->begin(), (*main)->end()), "abcdef");
    EXPECT_EQ(std::string((*splash)->begin(), (*splash)->end()), "xyzuvw");
}

TEST_F(UploadsTest, BoundsOnTheWholeThePartAndTheCallsKept) {
    // The announced total is enough for a refusal, though a single byte has arrived.
    auto over = uploads.take("main", "save_export_file", part("u", 0, kMaxCallBytes + 1), "a");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "فایل خروجی بیش از اندازه بزرگ است");
    auto long_part = uploads.take("main", "save_export_file", part("u", 0, kMaxCallBytes), bytes(kPartBytes + 1));
    ASSERT_FALSE(long_part);
    EXPECT_EQ(long_part.error(), "a part carries at most 1048576 bytes");
    // Both limits are inclusive: a total of exactly kMaxCallBytes and a part of exactly kPartBytes
    // pass. The call stays open as the oldest for the steps below.
    ASSERT_TRUE(uploads.take("main", "save_export_file", part("exact", 0, kMaxCallBytes), bytes(kPartBytes)));

    // A call beyond the ones kept drops the oldest.
    ASSERT_TRUE(uploads.take("main", "save_export_file", part("second", 0, 4), "ab"));
    ASSERT_TRUE(uploads.take("main", "save_export_file", part("third", 0, 4), "ab"));
    EXPECT_EQ(uploads.open(), kMaxOpenUploads);
    // The offset is right for a call that holds one full part, so the refusal comes from the call
    // having been dropped.
    auto oldest = uploads.take("main", "save_export_file", part("exact", kPartBytes, kMaxCallBytes), "x");
    ASSERT_FALSE(oldest);
    EXPECT_EQ(oldest.error(), "the part at 1048576 does not follow the 0 bytes received");
    auto kept = uploads.take("main", "save_export_file", part("second", 2, 4), "cd");
    ASSERT_TRUE(kept && *kept);
}

}  // namespace
}  // namespace velmora::shell

// The asset table: the perfect hash, Brotli streams, and the serving rules by which
// the windows' requests are answered.
#include <random>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/asset_builder.hpp"
#include "shell/assets.hpp"

namespace velmora::shell {
namespace {

// Builds small asset tables in memory and follows a request through them: the address is turned
// into a path, the path into a key, the key into a Brotli stream, and the decoded bytes into a
// response with its type and policy. The fixture's tests check whole responses from serve_asset(),
// while the others take the steps singly: paths and keys, content types, the script policy, the
// hash lookup and the decoding. The last test asks the table embedded in the program. Each test
// keeps its built table alive while it uses view().
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

constexpr std::string_view kIndex = "<!doctype html><html><body>main</body></html>";
constexpr std::string_view kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
constexpr std::string_view kWoff2 = "wOF2\0\1\0\0rest";
// The length is given because the data starts with a NUL byte; taken from the pointer alone, the
// view would be empty.
constexpr std::string_view kTtf = std::string_view("\0\1\0\0\0\x10\0\x80", 8);

class AssetServeTest : public ::testing::Test {
protected:
    // Holds one asset for each rule tested below, and a damaged one. There is no settings.html,
    // which lets the tests tell a page address from settings.json. A failed build is reported with
    // EXPECT, as ASSERT cannot return from a constructor.
    AssetServeTest() {
        std::vector<AssetSource> sources = {
            {"/index.html", bytes_of(kIndex)},
            {"/splashscreen.html", bytes_of("<!DOCTYPE html><p id=splash-title>x</p>")},
            {"/favicon.png", bytes_of(std::string(kPng))},
            {"/fonts/iran-sans/IRANSansWeb-Bold.woff2", bytes_of(std::string(kWoff2))},
            {"/fonts/google/inter-400.ttf", bytes_of(std::string(kTtf))},
            {"/fonts/README.md", bytes_of("# Fonts\nTwo families.\n")},
            {"/_app/version.json", bytes_of(R"({"version":"1.0.1"})")},
            {"/_app/immutable/entry/app.abc123.js", bytes_of("export const x = 1;")},
            {"/_app/immutable/assets/0.abc.css", bytes_of("body{color:red}")},
            {"/logo.svg", bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")},
            {"/damaged.js", bytes_of("this stream gets broken")},
            {"/settings.json", bytes_of("{}")},
        };
        auto built = build_asset_table(sources, 5);
        EXPECT_TRUE(built) << built.error();
        // The fixture takes over the table before changing it. The loop below flips bits in every
        // stored byte of one entry, from its offset over its size, so the neighbouring streams in
        // the shared blob stay whole.
        table = std::move(*built);
        // Break the stored stream of /damaged.js in the middle.
        for (const AssetEntry& entry : table.entries)
            if (std::string_view(entry.key) == "/damaged.js")
                for (std::uint64_t i = 0; i < entry.size; ++i) table.blob[entry.offset + i] ^= 0x5A;
    }

    // The last argument is the origin: it is taken off the address to get the path, and it comes
    // back in the Access-Control-Allow-Origin header.
    AssetResponse get(std::string_view address) { return serve_asset(table.view(), address, "velmora://localhost"); }

    BuiltAssetTable table;
};

// A key is looked up as it is, then with .html added, and at last the main document is served, so
// an address of the interface such as /settings still loads the page. The type follows the
// requested path and the bytes served, not the entry found: missing.js gives text/html because the
// bytes show a document, but missing.svg stays image/svg+xml because that ending outranks the
// bytes.
TEST_F(AssetServeTest, RequestsResolveByTheLookupOrderWithTheirContentTypes) {
    struct Case {
        std::string_view address;
        std::string_view body;  // a prefix of the body
        std::string_view type;
    };
    // The query and the fragment are cut off, percent escapes are decoded, and doubled slashes or
    // a backslash count as one separator. A path with ".." keeps it in its key, where it matches
    // no entry and ends at the document.
    const Case cases[] = {
        {"velmora://localhost", "<!doctype html><html><body>main", "text/html"},
        {"velmora://localhost/", "<!doctype html><html><body>main", "text/html"},
        {"velmora://localhost/index.html?x=1#/sales", "<!doctype html><html><body>main", "text/html"},
        {"velmora://localhost/splashscreen", "<!DOCTYPE html><p id=splash", "text/html"},
        {"velmora://localhost/splashscreen/", "<!DOCTYPE html><p id=splash", "text/html"},
        {"velmora://localhost/settings", "<!doctype html><html><body>main", "text/html"},
        {"velmora://localhost/fonts/", "<!doctype html><html><body>main", "text/html"},
        {"velmora://localhost/favicon.png", kPng.substr(0, 8), "image/png"},
        {"velmora://localhost/fonts/iran-sans/IRANSansWeb-Bold.woff2", "wOF2", "application/font-woff"},
        {"velmora://localhost/fonts/iran%2Dsans/IRANSansWeb-Bold.woff2", "wOF2", "application/font-woff"},
        {"velmora://localhost/fonts/google/inter-400.ttf", kTtf.substr(0, 4), "application/font-sfnt"},
        {"velmora://localhost/fonts/README.md", "# Fonts", "text/html"},
        {"velmora://localhost/_app/version.json", R"({"version":"1.0.1"})", "application/json"},
        {"velmora://localhost/_app/immutable/entry/app.abc123.js", "export const", "text/javascript"},
        {"velmora://localhost/_app/immutable/assets/0.abc.css", "body{", "text/css"},
        {"velmora://localhost/logo.svg", "<svg", "image/svg+xml"},
        {"velmora://localhost//_app//version.json", R"({"version")", "application/json"},
        {"velmora://localhost/_app\\version.json", R"({"version")", "application/json"},
        // Missing scripts and images get the document, typed by its bytes.
        {"velmora://localhost/_app/immutable/chunks/missing.js", "<!doctype html>", "text/html"},
        {"velmora://localhost/missing.png", "<!doctype html>", "text/html"},
        {"velmora://localhost/missing.svg", "<!doctype html>", "image/svg+xml"},
        // A damaged stream counts as missing and falls through to the document.
        {"velmora://localhost/damaged.js", "<!doctype html>", "text/html"},
        // Nothing leaves the table.
        {"velmora://localhost/../../etc/passwd", "<!doctype html>", "text/html"},
        {"velmora://localhost/%2e%2e/%2e%2e/etc/passwd", "<!doctype html>", "text/html"},
        // "settings" has a document of its own only as settings.html; settings.json is not it.
        {"velmora://localhost/settings.json", "{}", "application/json"},
    };
    for (const Case& c : cases) {
        AssetResponse response = get(c.address);
        EXPECT_EQ(response.status, 200) << c.address;
        EXPECT_TRUE(text_of(response.body).starts_with(c.body)) << c.address << ": " << text_of(response.body);
        EXPECT_EQ(response.header("Content-Type"), c.type) << c.address;
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "velmora://localhost") << c.address;
        // The policy lists script hashes just for text/html, computed from the bytes actually
        // served. The document served for missing.svg is typed as an image and so gets the plain
        // policy.
        EXPECT_EQ(response.header("Content-Security-Policy"),
                  content_security_policy(c.type == "text/html" ? response.body : std::vector<std::uint8_t>()))
            << c.address;
        // The three headers checked above are the whole set.
        EXPECT_EQ(response.headers.size(), 3u) << "no other header is added: " << c.address;
    }
}

// A browser hashes the exact text between the tags, so the line breaks and tabs of the second
// inline script are part of its hash. A script with src needs no hash, being covered by 'self'.
// Tag names match in any case, and data-src does not count as src, so the last script is treated
// as inline.
TEST(AssetPolicy, OnlyThePagesOwnInlineScriptsAreAllowed) {
    // Two inline scripts (hashes from `openssl dgst -sha256 -binary | base64`), one
    // external script, and a tag that only starts like a script.
    const std::string page =
        "<!doctype html><script>window.a = 1;</script><script src=\"/app.js\"></script>"
        "<scripts>x</scripts><SCRIPT type=\"module\" data-src=\"x\">\n\t\tlet b = 2;\n\t</script>";
    // The part of the policy that is the same for any page.
    const std::string rest =
        "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
        "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";
    EXPECT_EQ(content_security_policy(bytes_of(page)),
              "default-src 'self'; script-src 'self' 'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k=' "
              "'sha256-2p4FswSJYvgNSGjQDu5io+fmfKEkqkgWLZAi1mzTBIM='" +
                  rest);
    // Without a body there are no inline scripts, and just 'self' remains for scripts.
    EXPECT_EQ(content_security_policy({}), "default-src 'self'; script-src 'self'" + rest);
}

// Without an index.html the last step of the lookup fails too, and the answer is status 500, not
// 404. The text names the decoded path without its slashes: /a%20b/ becomes "a b".
TEST_F(AssetServeTest, WithoutADocumentTheAnswerIsTheNotFoundText) {
    std::vector<AssetSource> sources = {{"/app.js", bytes_of("x")}};
    auto built = build_asset_table(sources, 1);
    ASSERT_TRUE(built);
    AssetResponse response = serve_asset(built->view(), "velmora://localhost/a%20b/", "velmora://localhost");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(text_of(response.body), "asset not found: a b");
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "velmora://localhost");
}

// The path is the decoded request, and the key tidies it further. A "." between segments is
// dropped, so a/./b gives /a/b, but a leading one stays, and ".." is never resolved. Decoding
// comes before the splitting, so %2F acts as a real slash. An incomplete escape such as the one in
// 100% is left as it is, and an address without the origin is taken as a path.
TEST(AssetPaths, RequestedPathsAndKeys) {
    struct Case {
        std::string_view address, path, key;
    };
    const Case cases[] = {
        {"velmora://localhost", "index.html", "/index.html"},
        {"velmora://localhost/", "index.html", "/index.html"},
        {"velmora://localhost/a/b/", "a/b", "/a/b"},
        {"velmora://localhost/a%2Fb", "a/b", "/a/b"},
        {"velmora://localhost/%D9%88", "\xD9\x88", "/\xD9\x88"},
        {"velmora://localhost/%FF", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},  // not UTF-8: the replacement character
        {"velmora://localhost/100%", "100%", "/100%"},
        {"velmora://localhost/a/./b", "a/./b", "/a/b"},
        {"velmora://localhost/./a", "./a", "/./a"},
        {"velmora://localhost/a/../b", "a/../b", "/a/../b"},
        {"/x?y#z", "x", "/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requested_path(c.address, "velmora://localhost"), c.path) << c.address;
        // The key is made from the expected path, so a wrong path above does not also fail this
        // check.
        EXPECT_EQ(asset_key(c.path), c.key) << c.address;
    }
}

// Known leading bytes decide first, then the file ending, and a name without an ending falls back
// to text/html. A name ending in .svg is settled by the name even over PNG bytes. HTML is found
// after leading white space and in any case, but the tag name must end there: <htmlx> is plain
// text.
TEST(AssetTypes, SignaturesWinOverNamesExceptForSvg) {
    struct Case {
        std::string_view path;
        std::string_view bytes;
        std::string_view type;
    };
    // The ELF literal is split because E is a hexadecimal digit and would be read as part of the
    // \x7F escape.
    const Case cases[] = {
        {"a.js", "\x89PNG\r\n\x1A\n", "image/png"},
        {"a.svg", "\x89PNG\r\n\x1A\n", "image/svg+xml"},
        {"a.txt", "  \n<HTML>", "text/html"},
        {"a.txt", "<htmlx>", "text/plain"},
        {"a.css", "<p class=x>", "text/html"},
        {"a.bin",
         "\x7F"
         "ELF",
         "application/x-executable"},
        {"a", "hello", "text/html"},
        {"a.mjs", "x", "text/javascript"},
        {"a.ico", "\0\0\2\0", "image/vnd.microsoft.icon"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.pdf", "%PDF-1.7", "application/pdf"},
        {"a.woff", "wOFF", "application/font-woff"},
        {"b.xlsx", std::string_view("PK\3\4....xl/workbook.xml", 23),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(asset_content_type(c.path, bytes), c.type) << c.path << " " << c.bytes;
    }
}

TEST(AssetTable, EveryKeyIsFoundWithOneProbeAndNoOtherKeyIs) {
    // The fixed seed gives the same 600 keys on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<AssetSource> sources;
    for (int i = 0; i < 600; ++i)
        sources.push_back({"/_app/immutable/chunks/" + std::to_string(random()) + ".js", bytes_of(std::to_string(i))});
    // The contents are the index numbers, so a key leading to the wrong slot returns another
    // number and fails below. Quality 0 keeps the compression of 600 entries quick.
    auto built = build_asset_table(sources, 0);
    ASSERT_TRUE(built) << built.error();
    const AssetTable table = built->view();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto bytes = table.lookup(sources[i].key);
        ASSERT_TRUE(bytes) << sources[i].key;
        EXPECT_EQ(text_of(*bytes), std::to_string(i));
    }
    // A perfect hash sends an unknown key to some slot as well, so the lookup must compare the
    // stored key before it answers.
    EXPECT_FALSE(table.lookup("/_app/immutable/chunks/none.js"));
    EXPECT_FALSE(table.lookup(""));
    // A table without entries has no slot to probe and must still answer a miss.
    EXPECT_FALSE(AssetTable().lookup("/index.html"));

    // Equal keys hash alike under any seed, so no perfect hash exists for them and the build is
    // refused.
    EXPECT_FALSE(build_asset_table({{"/a", {}}, {"/a", {}}}));
}

// A stream must end exactly where its bytes end. One byte less and one byte more are both refused,
// which is what lets the serving treat a damaged entry as missing.
TEST(AssetTable, DecodingRefusesTruncatedAndTrailingBytes) {
    auto built = build_asset_table({{"/a.txt", bytes_of(std::string(5000, 'x') + "end")}}, 11);
    ASSERT_TRUE(built);
    // stored() gives the compressed bytes as they lie in the table, while lookup() gives them
    // decoded.
    auto stream = built->view().stored("/a.txt");
    ASSERT_TRUE(stream);
    // 5000 letters and "end" make 5003 bytes.
    EXPECT_EQ(brotli_decode(*stream)->size(), 5003u);
    EXPECT_FALSE(brotli_decode(stream->first(stream->size() - 1)));
    // The stored bytes are a view into the table, so they are copied before one is appended.
    std::vector<unsigned char> longer(stream->begin(), stream->end());
    longer.push_back(0);
    EXPECT_FALSE(brotli_decode(longer));
}

// Ties the program to the web files embedded in it. The version in the assets must equal the
// program's own, so embedding files of another version fails here.
TEST(EmbeddedAssets, HoldTheTwoDocumentsAndTheProgramVersion) {
    const AssetTable& table = embedded_assets();
    auto index = serve_asset(table, "velmora://localhost/", "velmora://localhost");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("Content-Type"), "text/html");
    auto splash = table.lookup("/splashscreen.html");
    ASSERT_TRUE(splash) << "the splash window's page";
    EXPECT_NE(text_of(*splash).find("splash-title"), std::string::npos);
    auto version = table.lookup("/_app/version.json");
    ASSERT_TRUE(version);
    EXPECT_EQ(nlohmann::json::parse(text_of(*version))["version"], VELMORA_VERSION);
    // The pictures, each a PNG of its size (width and height from the header).
    for (auto [path, side] : {std::pair{"/favicon.png", 64}, {"/splash-logo.png", 384}, {"/icon.png", 1254}}) {
        SCOPED_TRACE(path);
        auto image = table.lookup(path);
        ASSERT_TRUE(image);
        const std::string bytes = text_of(*image);
        // The width and height end at byte 24: 8 of signature, 4 of chunk length, 4 of chunk name,
        // then 4 for each of the two.
        ASSERT_GE(bytes.size(), 24u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
        // PNG stores numbers with the highest byte first: 1254 is 00 00 04 E6, or 4 * 256 + 230.
        // The casts matter for bytes such as E6, which a signed char would turn into -26 and so
        // spoil the higher bits.
        auto big_endian = [&](std::size_t at) {
            return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
                   (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
        };
        // Width and height are compared with the same number, so the pictures must be square.
        EXPECT_EQ(big_endian(16), side);
        EXPECT_EQ(big_endian(20), side);
    }
}

}  // namespace
}  // namespace velmora::shell

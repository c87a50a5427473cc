// The page server's rules, request by request, without a socket.
// Case groups: commands and their answers; host and origin; content types; what
// the head alone decides; a file's bytes in parts; the embedded pages; parsing.
#include <algorithm>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/export.hpp"
#include "shell/command_table.hpp"
#include "shell/page_server/page_server.hpp"
#include "support/fixture.hpp"

namespace velmora::shell {
namespace {

// Checks how the page server answers commands, page requests and uploads by building requests in
// memory and reading the responses. The fixture joins a database in a temporary folder, a
// dispatcher with the program's commands and a server told that its port is 4321. Most tests pass
// whole requests through send() to handle(), while the head test asks admit() before there is a
// body. The saving fixture adds a desktop host and splits files into parts. State lasts for one
// test, so the rows of a table share a database and their order can matter.
class PageServerTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, not as listed here: the folder must
    // exist before the database in it, and the dispatcher before the server that uses it.
    PageServerTest()
        : database(*prepare_data(temp.path() / "data")),
          dispatcher(program_commands()),
          server(embedded_assets(), dispatcher, 4321, "velmora-app", "1.0.1") {
        dispatcher.manage(database);
    }

    // The default headers satisfy both the host and the content type rule. A caller that passes
    // its own list replaces both, so it must repeat whichever one its case is not about.
    HttpResponse send(std::string method, std::string target, std::string body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {
                          {"Host", "127.0.0.1:4321"}, {"Content-Type", "application/json"}}) {
        HttpRequest request{std::move(method), std::move(target), "HTTP/1.1", std::move(headers), std::move(body)};
        return server.handle(request);
    }
    // Compares the header name exactly, including case, and gives an empty string when there is
    // none, so a missing type shows up as a plain mismatch.
    static std::string type(const HttpResponse& response) {
        for (const auto& [name, value] : response.headers)
            if (name == "Content-Type") return value;
        return {};
    }

    velmora::testing::TempDir temp;
    Database database;
    Dispatcher dispatcher;
    PageServer server;
};

// The rows run in order on one database: the first stores the name that the next two read back, so
// moving it would break them.
TEST_F(PageServerTest, CommandsAnswerJsonOrTheirErrorText) {
    struct Case {
        std::string target, body;
        int status;
        std::string type, answer;
    };
    const std::string text = "text/plain; charset=utf-8";
    // The stored name comes back without its outer spaces, and an empty body counts as {}. Command
    // names are matched by case after percent-decoding: %3A and %7C become : and |, so the encoded
    // and the plain plugin names both work, while %zz is no valid escape. The last row nests
    // 100000 arrays, far past the limit of 64, and must get an error text rather than exhaust the
    // stack.
    const Case cases[] = {
        {"/ipc/set_quorva_name", R"({"name":"  دکان  "})", 200, "application/json", R"("دکان")"},
        {"/ipc/get_quorva_data", "", 200, "application/json", R"({"quorvaName":"دکان")"},
        {"/ipc/get_quorva_data", "{}", 200, "application/json", R"({"quorvaName":"دکان")"},
        {"/ipc/set_window_title", R"({"title":"x"})", 200, "application/json", "null"},
        {"/ipc/Get_quorva_data", "{}", 400, text, "Command Get_quorva_data not found"},
        {"/ipc/get%20quorva", "{}", 400, text, "Command get quorva not found"},
        {"/ipc/set_quorva_name", "{}", 400, text,
         "invalid args `name` for command `set_quorva_name`: command set_quorva_name missing required key name"},
        {"/ipc/open_browser_url", R"({"url":"ftp://x"})", 400, text, "آدرس نامعتبر است"},
        {"/ipc/plugin%3Aapp%7Cversion", "{}", 200, "application/json", R"("1.0.1")"},
        {"/ipc/plugin:app|name", "{}", 200, "application/json", R"("velmora-app")"},
        {"/ipc/plugin%3Aevent%7Cemit", R"({"event":"app-ready","payload":null})", 200, "application/json", "null"},
        {"/ipc/plugin%3Adialog%7Copen", "{}", 400, text, "plugin:dialog|open is not available in the page server"},
        {"/ipc/plugin%3Aprocess%7Crestart", "{}", 400, text,
         "plugin:process|restart is not available in the page server"},
        {"/ipc/%zz", "{}", 400, text, "malformed command name"},
        {"/ipc/set_quorva_name", R"({"name":)" + std::string(100000, '[') + std::string(100000, ']') + "}", 400, text,
         "invalid args for command `set_quorva_name`: the JSON is nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        HttpResponse response = send("POST", c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_EQ(type(response), c.type) << c.target;
        // Answers are compared as prefixes, so a row can give just the start of a long object; the
        // quorvaName rows leave out the closing brace for that reason.
        EXPECT_TRUE(response.body.starts_with(c.answer)) << c.target << ": " << response.body;
    }
}

TEST_F(PageServerTest, OnlyItsOwnHostAndOriginAreServed) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Headers headers;
        int status;
    };
    // Header names match in any case, and a request without Origin is served. The host must match
    // as text, port included: localhost is refused although it commonly means the same machine,
    // and so is a request with no Host. An Origin of "null" counts as foreign.
    const Case cases[] = {
        {{{"Host", "127.0.0.1:4321"}}, 200},
        {{{"host", "127.0.0.1:4321"}, {"origin", "http://127.0.0.1:4321"}}, 200},
        {{}, 403},
        {{{"Host", "localhost:4321"}}, 403},
        {{{"Host", "evil.example:4321"}}, 403},
        {{{"Host", "127.0.0.1:4322"}}, 403},
        {{{"Host", "127.0.0.1:4321"}, {"Origin", "http://127.0.0.1:5173"}}, 403},
        {{{"Host", "127.0.0.1:4321"}, {"Origin", "null"}}, 403},
        {{{"Host", "127.0.0.1:4321"}, {"Origin", "http://evil.example"}}, 403},
    };
    for (const Case& c : cases) {
        // Refused rows carry another name and come after the accepted ones, so a refused call that
        // still ran would overwrite "allowed" and fail the last check.
        const std::string body = c.status == 200 ? R"({"name":"allowed"})" : R"({"name":"refused"})";
        Headers json = c.headers;
        // Commands need a JSON type to be accepted, so it is added to a copy; the page request
        // below goes out with the row's own headers.
        json.emplace_back("Content-Type", "application/json");
        EXPECT_EQ(send("POST", "/ipc/set_quorva_name", body, json).status, c.status);
        EXPECT_EQ(send("GET", "/", {}, c.headers).status, c.status);
    }
    // The refused calls changed nothing.
    EXPECT_EQ(Json::parse(dispatcher.call("get_quorva_data", "{}")->text())["quorvaName"], "allowed");
}

TEST_F(PageServerTest, CommandsComeOnlyAsJsonOrBytes) {
    // Without these types a page of any origin could send a call with no
    // preflight, and a browser that left out Origin would reach the core.
    struct Case {
        // No value means the header is left out, which differs from the row that sends it empty;
        // both get 415.
        std::optional<std::string> type;
        int status;
    };
    // The type is compared whole, without regard to case and without its parameters:
    // application/jsonp fails although it begins with application/json, and Application/JSON;
    // charset=utf-8 passes. The octet-stream row gets past the type rule and fails on the next
    // one, hence 400 and not 415.
    const Case cases[] = {
        {std::nullopt, 415},
        {"text/plain", 415},
        {"text/plain; charset=utf-8", 415},
        {"application/x-www-form-urlencoded", 415},
        {"multipart/form-data; boundary=x", 415},
        {"application/jsonp", 415},
        {"", 415},
        {"application/octet-stream", 400},  // bytes without their Velmora-Bytes header
        {"application/json", 200},
        {"Application/JSON; charset=utf-8", 200},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:4321"}};
        if (c.type) headers.emplace_back("Content-Type", *c.type);
        const std::string name = c.status == 200 ? "allowed" : "refused";
        HttpResponse response = send("POST", "/ipc/set_quorva_name", Json{{"name", name}}.dump(), headers);
        EXPECT_EQ(response.status, c.status) << c.type.value_or("(none)");
        // The octet-stream row is refused for another reason, so this text is expected for 415
        // alone.
        if (c.status == 415) {
            EXPECT_EQ(response.body, "commands are sent as application/json, their bytes as application/octet-stream");
        }
    }
    EXPECT_EQ(Json::parse(dispatcher.call("get_quorva_data", "{}")->text())["quorvaName"], "allowed");
}

TEST_F(PageServerTest, TheHeadAloneDecidesWhatIsRefusedAndHowMuchBodyIsRead) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::string host = "127.0.0.1:4321";
    // The total here is 100 although the part rows declare about kPartBytes. The row at the bound
    // is still admitted, so admit() is not expected to compare a part's length with the total.
    const std::string part = "key=data; upload=u; offset=0; total=100";
    struct Case {
        std::string name, method, target;
        Headers headers;
        int status;            // 0: admitted
        std::size_t body = 0;  // the body to read once admitted
    };
    // Limits are tested in pairs: a length equal to the bound is admitted, one byte more gets 413.
    // The first two rows expect 403 despite a huge length, so host and origin must be judged
    // before size. A total over the call's bound is refused even when the part itself has one
    // byte. A page request may carry no body at all, so 10 bytes are too many.
    const Case cases[] = {
        {"a foreign origin with a large body",
         "POST",
         "/ipc/set_quorva_name",
         {{"Host", host},
          {"Origin", "http://evil.example"},
          {"Content-Type", "application/json"},
          {"Content-Length", "500000000"}},
         403},
        {"another host with a large body",
         "POST",
         "/ipc/set_quorva_name",
         {{"Host", "evil.example"}, {"Content-Type", "application/json"}, {"Content-Length", "500000000"}},
         403},
        {"JSON over its bound",
         "POST",
         "/ipc/set_quorva_name",
         {{"Host", host}, {"Content-Type", "application/json"}, {"Content-Length", std::to_string(kMaxJsonBody + 1)}},
         413},
        {"JSON at its bound",
         "POST",
         "/ipc/set_quorva_name",
         {{"Host", host}, {"Content-Type", "application/json"}, {"Content-Length", std::to_string(kMaxJsonBody)}},
         0,
         kMaxJsonBody},
        {"a part over its bound",
         "POST",
         "/ipc/save_export_file",
         {{"Host", host},
          {"Content-Type", "application/octet-stream"},
          {"Velmora-Bytes", part},
          {"Content-Length", std::to_string(kPartBytes + 1)}},
         413},
        {"a part at its bound",
         "POST",
         "/ipc/save_export_file",
         {{"Host", host},
          {"Content-Type", "application/octet-stream"},
          {"Velmora-Bytes", part},
          {"Content-Length", std::to_string(kPartBytes)}},
         0,
         kPartBytes},
        {"a call's bytes over their bound",
         "POST",
         "/ipc/save_export_file",
         {{"Host", host},
          {"Content-Type", "application/octet-stream"},
          {"Velmora-Bytes", "key=data; upload=u; offset=0; total=" + std::to_string(kMaxCallBytes + 1)},
          {"Content-Length", "1"}},
         413},
        {"bytes without their header",
         "POST",
         "/ipc/save_export_file",
         {{"Host", host}, {"Content-Type", "application/octet-stream"}, {"Content-Length", "1"}},
         400},
        {"a malformed length",
         "POST",
         "/ipc/set_quorva_name",
         {{"Host", host}, {"Content-Type", "application/json"}, {"Content-Length", "12x"}},
         400},
        {"a chunked body",
         "POST",
         "/ipc/set_quorva_name",
         {{"Host", host}, {"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
         501},
        {"a page asked for with a body", "GET", "/", {{"Host", host}, {"Content-Length", "10"}}, 413},
        {"another method",
         "PUT",
         "/ipc/set_quorva_name",
         {{"Host", host}, {"Content-Type", "application/json"}, {"Content-Length", "10"}},
         405},
        {"a page", "GET", "/", {{"Host", host}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body stays empty even where a row declares 500000000 bytes: the decision has to come
        // from the declared length, before anything is read.
        HttpRequest head{c.method, c.target, "HTTP/1.1", c.headers, {}};
        Admission admission = server.admit(head);
        if (c.status == 0) {
            EXPECT_FALSE(admission.refusal);
            EXPECT_EQ(admission.body_length, c.body);
        } else {
            // ASSERT, because the next line dereferences the refusal; a failure here ends the
            // test, and the remaining rows do not run.
            ASSERT_TRUE(admission.refusal);
            EXPECT_EQ(admission.refusal->status, c.status);
        }
    }
}

// A desktop for the dispatcher whose save dialog the test answers.
class PageServerSavingTest : public PageServerTest {
protected:
    // The base class has already built the dispatcher, and desktop is initialised before this body
    // runs, so the pointer refers to a finished object.
    PageServerSavingTest() { dispatcher.set_host(&desktop); }

    // Sends `bytes` as the pages' bridge does: parts in order, the other arguments
    // with the last. The answer to the last part (or to the first refused one).
    HttpResponse send_file(const std::string& bytes, const std::string& arguments, std::string upload = "u1",
                           std::size_t part_size = kPartBytes) {
        // The loop has no condition because the last part returns from inside it. Empty input
        // still sends one request, with the arguments. A file of 2 * kPartBytes + 10 bytes goes
        // out at offsets 0, 1048576 and 2097152, the last part holding 10 bytes.
        for (std::size_t offset = 0;;) {
            const std::size_t end = std::min(bytes.size(), offset + part_size);
            std::vector<std::pair<std::string, std::string>> headers = {
                {"Host", "127.0.0.1:4321"},
                {"Content-Type", "application/octet-stream"},
                {"Velmora-Bytes",
                 fmt::format("key=data; upload={}; offset={}; total={}", upload, offset, bytes.size())}};
            // The arguments mark no end by themselves; the server can tell the last part because
            // offset plus length reaches the total.
            if (end == bytes.size()) headers.emplace_back("Velmora-Arguments", arguments);
            HttpResponse response = send("POST", "/ipc/save_export_file", bytes.substr(offset, end - offset), headers);
            // 204 means the part was taken and more are expected. Any other status before the end
            // is a refusal, and sending on would hide it.
            if (end == bytes.size() || response.status != 204) return response;
            offset = end;
        }
    }
    // Sizes below 5 still give 5 bytes, since the signature replaces whatever is there.
    static std::string pdf(std::size_t size) {
        std::string bytes(size, '\0');
        // i * 31 alone repeats every 256 bytes, which would make all full parts alike and hide
        // swapped ones. The i / 4099 term shifts the pattern: byte 5 is 155, while byte 1048581,
        // at the same place in the second part, is 154.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xFF);
        bytes.replace(0, 5, "%PDF-");
        return bytes;
    }

    velmora::testing::SaveDialogHost desktop;
};

TEST_F(PageServerSavingTest, AFileOfExactlyTheLimitIsSavedWholeAndOneByteMoreIsRefused) {
    const auto folder = temp.path() / "out";
    std::filesystem::create_directories(folder);
    // The chosen name differs from the suggested one on purpose of the checks below: the file must
    // land at the dialog's path, not under the name in the arguments.
    desktop.answer = std::optional<std::filesystem::path>(folder / "فاکتور.pdf");
    // fileName "فاکتور 12", format "pdf"
    const std::string arguments =
        "%7B%22fileName%22%3A%22%D9%81%D8%A7%DA%A9%D8%AA%D9%88%D8%B1%2012%22%2C%22format%22%3A%22pdf%22%7D";

    const std::string exact = pdf(MAX_EXPORT_FILE_BYTES);
    HttpResponse saved = send_file(exact, arguments);
    EXPECT_EQ(saved.status, 200) << saved.body;
    // The command answers with the chosen path as a JSON string, so the expected text is quoted
    // and escaped by dump() too.
    EXPECT_EQ(saved.body, Json((folder / "فاکتور.pdf").string()).dump());
    ASSERT_EQ(desktop.requests.size(), 1u);
    EXPECT_EQ(desktop.requests[0].suggested_name, "فاکتور 12.pdf");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full, as EXPECT_EQ
    // would.
    EXPECT_TRUE(velmora::testing::read_file(folder / "فاکتور.pdf") == exact);

    // One byte too many is expected to fail with 400 and the command's own text, not the 413 that
    // admit() gives for an oversized call.
    HttpResponse over = send_file(pdf(MAX_EXPORT_FILE_BYTES + 1), arguments, "u2");
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, "فایل خروجی بیش از اندازه بزرگ است");
    // The count is still 1 from the first save, so the size must be checked before the user is
    // asked for a path.
    EXPECT_EQ(desktop.requests.size(), 1u);  // no dialog
    EXPECT_EQ(server.open_uploads(), 0u);
}

TEST_F(PageServerSavingTest, DamagedBytesOrArgumentsAreRefusedWithNothingWritten) {
    const auto folder = temp.path() / "out";
    std::filesystem::create_directories(folder);
    desktop.answer = std::optional<std::filesystem::path>(folder / "x.pdf");
    // Two full parts and 10 bytes, so that a middle part exists which can be left out.
    const std::string file = pdf(kPartBytes * 2 + 10);
    const std::string arguments = "%7B%22fileName%22%3A%22x%22%2C%22format%22%3A%22pdf%22%7D";
    // Unlike send_file(), this puts the arguments on each part, and the offset is free, so a part
    // can be skipped.
    auto part_headers = [](std::size_t offset, std::size_t total) {
        return std::vector<std::pair<std::string, std::string>>{
            {"Host", "127.0.0.1:4321"},
            {"Content-Type", "application/octet-stream"},
            {"Velmora-Bytes", fmt::format("key=data; upload=d; offset={}; total={}", offset, total)},
            {"Velmora-Arguments", "%7B%22fileName%22%3A%22x%22%2C%22format%22%3A%22pdf%22%7D"}};
    };

    // A part lost on the way: the next one does not follow.
    EXPECT_EQ(send("POST", "/ipc/save_export_file", file.substr(0, kPartBytes), part_headers(0, file.size())).status,
              204);
    // Skips the second part: the server holds 1048576 bytes, yet this one claims to start at
    // 2097152.
    HttpResponse gap =
        send("POST", "/ipc/save_export_file", file.substr(2 * kPartBytes), part_headers(2 * kPartBytes, file.size()));
    EXPECT_EQ(gap.status, 400);
    EXPECT_EQ(gap.body, "the part at 2097152 does not follow the 1048576 bytes received");

    struct Case {
        std::string name, arguments;
        std::string answer;
    };
    // The first row stops inside an escape, so decoding fails. The second decodes cleanly to
    // {"fileName": and fails as JSON. The third decodes to an object with its own data key, which
    // clashes with key=data in the Velmora-Bytes header. In the last row the transfer is complete
    // and only the content is wrong.
    const Case cases[] = {
        {"a malformed escape", "%7B%22fileName%22%3A%2", "malformed Velmora-Arguments header"},
        {"arguments that are no JSON", "%7B%22fileName%22%3A", "invalid args for command `save_export_file`: "},
        {"the bytes also among the arguments",
         "%7B%22fileName%22%3A%22x%22%2C%22format%22%3A%22pdf%22%2C%22data%22%3A%5B1%5D%7D",
         "invalid args for command `save_export_file`: duplicate key `data` in the arguments"},
        {"a part of the bytes", arguments, "فایل خروجی سالم نیست"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the row gives each whole file its own upload name, whole-0 to whole-2, so
        // no row continues another's upload. The index works because c refers to the array element
        // itself.
        HttpResponse refused =
            c.name == "a part of the bytes"
                ? send_file(file.substr(kPartBytes), c.arguments, "tail")  // begins mid-file: no PDF header
                : send_file(file, c.arguments, "whole-" + std::to_string(&c - cases));
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(refused.body.starts_with(c.answer)) << refused.body;
    }
    // Checked once for all the refusals above, including the upload "d" broken off by the gap:
    // none may open a dialog, leave a file or keep its received bytes.
    EXPECT_TRUE(desktop.requests.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(server.open_uploads(), 0u);
}

TEST_F(PageServerTest, PagesComeFromTheEmbeddedTable) {
    HttpResponse index = send("GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(type(index), "text/html");
    EXPECT_THAT(index.body, ::testing::HasSubstr("<html"));
    HttpResponse version = send("GET", "/_app/version.json");
    EXPECT_EQ(type(version), "application/json");
    // HEAD takes the same path as GET but must come back without the page's bytes.
    EXPECT_EQ(send("HEAD", "/").body, "");
    EXPECT_EQ(send("DELETE", "/").status, 405);
    // Looks for the name and value in the same header, so the right origin under another name
    // would not count.
    bool allowed_origin = false;
    for (const auto& [name, value] : index.headers)
        allowed_origin = allowed_origin || (name == "Access-Control-Allow-Origin" && value == "http://127.0.0.1:4321");
    EXPECT_TRUE(allowed_origin);
    // The page carries its policy, with the hashes of its inline scripts.
    const auto policy = std::find_if(index.headers.begin(), index.headers.end(),
                                     [](const auto& header) { return header.first == "Content-Security-Policy"; });
    // ASSERT, because the next check dereferences the iterator, which must not be end().
    ASSERT_NE(policy, index.headers.end());
    EXPECT_THAT(policy->second, ::testing::HasSubstr("script-src 'self' 'sha256-"));
}

TEST(HttpHead, ParsesTheRequestLineAndHeaders) {
    // The target must come out as sent, with its escape and query intact, while the spaces around
    // the length are dropped. Header lookup ignores case and gives a null pointer for a missing
    // name.
    auto request = parse_request_head("POST /ipc/a%7Cb?x HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length:  2 \r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/ipc/a%7Cb?x");
    EXPECT_EQ(*request->header("content-length"), "2");
    EXPECT_EQ(request->header("Origin"), nullptr);
    // Each input breaks one rule: no target, a protocol other than HTTP, a full URL as target, a
    // header without a colon, and a head without its closing blank line.
    for (std::string_view bad : {"GET\r\n\r\n", "GET / FTP/1.0\r\n\r\n", "GET http://x/ HTTP/1.1\r\n\r\n",
                                 "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "GET / HTTP/1.1"})
        EXPECT_FALSE(parse_request_head(bad)) << bad;
}

}  // namespace
}  // namespace velmora::shell

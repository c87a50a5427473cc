// The page server's rules, request by request, without a socket.
#include <algorithm>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/command_table.hpp"
#include "shell/page_server/page_server.hpp"
#include "support/fixture.hpp"

namespace velmora::shell {
namespace {

class PageServerTest : public ::testing::Test {
protected:
    PageServerTest()
        : database(*prepare_data(temp.path() / "data")),
          dispatcher(program_commands()),
          server(embedded_assets(), dispatcher, 4321, "velmora-app", "1.0.1") {
        dispatcher.manage(database);
    }

    HttpResponse send(std::string method, std::string target, std::string body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:4321"},
                                                                                  {"Content-Type", "application/json"}}) {
        HttpRequest request{std::move(method), std::move(target), "HTTP/1.1", std::move(headers), std::move(body)};
        return server.handle(request);
    }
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

TEST_F(PageServerTest, CommandsAnswerJsonOrTheirErrorText) {
    struct Case {
        std::string target, body;
        int status;
        std::string type, answer;
    };
    const std::string text = "text/plain; charset=utf-8";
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
        {"/ipc/plugin%3Aprocess%7Crestart", "{}", 400, text, "plugin:process|restart is not available in the page server"},
        {"/ipc/%zz", "{}", 400, text, "malformed command name"},
        {"/ipc/set_quorva_name", R"({"name":)" + std::string(100000, '[') + std::string(100000, ']') + "}", 400, text,
         "invalid args for command `set_quorva_name`: the JSON is nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        HttpResponse response = send("POST", c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_EQ(type(response), c.type) << c.target;
        EXPECT_TRUE(response.body.starts_with(c.answer)) << c.target << ": " << response.body;
    }
}

TEST_F(PageServerTest, OnlyItsOwnHostAndOriginAreServed) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Headers headers;
        int status;
    };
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
        const std::string body = c.status == 200 ? R"({"name":"allowed"})" : R"({"name":"refused"})";
        Headers json = c.headers;
        json.emplace_back("Content-Type", "application/json");
        EXPECT_EQ(send("POST", "/ipc/set_quorva_name", body, json).status, c.status);
        EXPECT_EQ(send("GET", "/", {}, c.headers).status, c.status);
    }
    // The refused calls changed nothing.
    EXPECT_EQ(Json::parse(dispatcher.call("get_quorva_data", "{}")->text())["quorvaName"], "allowed");
}

TEST_F(PageServerTest, CommandsComeOnlyAsJson) {
    // Without the JSON type a page of any origin could send a call with no
    // preflight, and a browser that left out Origin would reach the core.
    struct Case {
        std::optional<std::string> type;
        int status;
    };
    const Case cases[] = {
        {std::nullopt, 415},
        {"text/plain", 415},
        {"text/plain; charset=utf-8", 415},
        {"application/x-www-form-urlencoded", 415},
        {"multipart/form-data; boundary=x", 415},
        {"application/jsonp", 415},
        {"", 415},
        {"application/json", 200},
        {"Application/JSON; charset=utf-8", 200},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:4321"}};
        if (c.type) headers.emplace_back("Content-Type", *c.type);
        const std::string name = c.status == 200 ? "allowed" : "refused";
        HttpResponse response = send("POST", "/ipc/set_quorva_name", Json{{"name", name}}.dump(), headers);
        EXPECT_EQ(response.status, c.status) << c.type.value_or("(none)");
        if (c.status == 415) {
            EXPECT_EQ(response.body, "commands are sent as application/json");
        }
    }
    EXPECT_EQ(Json::parse(dispatcher.call("get_quorva_data", "{}")->text())["quorvaName"], "allowed");
}

TEST_F(PageServerTest, PagesComeFromTheEmbeddedTable) {
    HttpResponse index = send("GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(type(index), "text/html");
    EXPECT_THAT(index.body, ::testing::HasSubstr("<html"));
    HttpResponse version = send("GET", "/_app/version.json");
    EXPECT_EQ(type(version), "application/json");
    EXPECT_EQ(send("HEAD", "/").body, "");
    EXPECT_EQ(send("DELETE", "/").status, 405);
    bool allowed_origin = false;
    for (const auto& [name, value] : index.headers)
        allowed_origin = allowed_origin || (name == "Access-Control-Allow-Origin" && value == "http://127.0.0.1:4321");
    EXPECT_TRUE(allowed_origin);
    // The page carries its policy, with the hashes of its inline scripts.
    const auto policy = std::find_if(index.headers.begin(), index.headers.end(),
                                     [](const auto& header) { return header.first == "Content-Security-Policy"; });
    ASSERT_NE(policy, index.headers.end());
    EXPECT_THAT(policy->second, ::testing::HasSubstr("script-src 'self' 'sha256-"));
}

TEST(HttpHead, ParsesTheRequestLineAndHeaders) {
    auto request = parse_request_head("POST /ipc/a%7Cb?x HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length:  2 \r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/ipc/a%7Cb?x");
    EXPECT_EQ(*request->header("content-length"), "2");
    EXPECT_EQ(request->header("Origin"), nullptr);
    for (std::string_view bad : {"GET\r\n\r\n", "GET / FTP/1.0\r\n\r\n", "GET http://x/ HTTP/1.1\r\n\r\n",
                                 "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "GET / HTTP/1.1"})
        EXPECT_FALSE(parse_request_head(bad)) << bad;
}

}  // namespace
}  // namespace velmora::shell

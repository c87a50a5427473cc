// The updater plugin as the pages reach it: check, then download and install with
// progress events delivered to the page, against a loopback server.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"
#include "shell/updater/service.hpp"
#include "support/fixture.hpp"
#include "updater_support.hpp"

namespace velmora::shell::updater {
namespace {

using shell::testing::FakeShell;
using shell::testing::LoopbackServer;
using shell::testing::read_bytes;
using shell::testing::TestKey;
using shell::testing::write_text;
using ::testing::HasSubstr;

// Runs the updater service end to end as a page would: a test publishes a manifest on the loopback
// server, sends check to get a rid, then passes that rid to download_and_install. Answers come
// through a callback that may run later, which the fixture turns into a blocking send. Progress
// arrives apart from the answer, as scripts recorded by the fake shell, and the outcome is read
// from the target file, which starts out holding the text old. An install without a rid from an
// earlier check is refused.
class UpdaterServiceTest : public ::testing::Test {
protected:
    // Members initialise in declaration order and depend on it: the folder must exist before the
    // server starts on it, and the shell's endpoint needs the server's port and the new key.
    UpdaterServiceTest()
        : www(folder(temp.path() / "www")),
          key(TestKey::generate(temp.path(), "release")),
          server(www),
          shell(std::make_unique<FakeShell>(context_for(server.url("downloads/latest.json"), key.pubkey))) {
        folder(www / "downloads");
        std::filesystem::create_directories(temp.path() / "bin");
        write_text(target(), "old");
        package = shell::testing::elf_package(200000, 3);
        shell::testing::write_bytes(www / "velmora-1.0.2", package);
        signature = key.sign(www / "velmora-1.0.2", "1.0.2");
        // The loopback server speaks plain HTTP, and the 1 s stall limit below soon ends a
        // download from a silent server.
        limits.https_only = false;
        limits.stall_timeout = std::chrono::milliseconds(1000);
        service = std::make_shared<UpdaterService>(target(), limits, "linux-x86_64");
    }

    static std::filesystem::path folder(std::filesystem::path path) {
        std::filesystem::create_directories(path);
        return path;
    }

    // Keeps the shipped context except for the updater's endpoint and key, so the running version
    // is still 1.0.1.
    static AppContext context_for(std::string endpoint, std::string pubkey) {
        AppContext context = build_app_context(embedded_assets());
        context.updater.endpoints = {std::move(endpoint)};
        context.updater.pubkey = std::move(pubkey);
        return context;
    }

    std::filesystem::path target() const { return temp.path() / "bin" / "velmora"; }

    // The signature is that of the 1.0.2 package whatever is asked for. A manifest for 1.0.1 still
    // serves its test, since that version is not newer and nothing is offered.
    void publish(std::string_view version, std::string_view package_path = "velmora-1.0.2") {
        Json manifest{{"version", version},
                      {"notes", "تغییرات"},
                      {"pub_date", "2025-02-01T00:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", server.url(package_path)}, {"signature", signature}}}}}};
        write_text(www / "downloads" / "latest.json", manifest.dump());
    }

    // Sends one call from the main window and waits for its answer (envelope text).
    std::string send(std::string_view command, Json arguments = Json::object()) {
        // Shared with the callback, so an answer that comes after the 20 s wait still finds a live
        // promise.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        service->handle(*shell, PluginCall{"updater", std::string(command), std::move(arguments), "main",
                                           [answer](Answer a) { answer->set_value(envelope(a)); }});
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "(no answer)";
        return future.get();
    }

    velmora::testing::TempDir temp;
    std::filesystem::path www;
    TestKey key;
    LoopbackServer server;
    std::unique_ptr<FakeShell> shell;
    std::vector<std::uint8_t> package;
    std::string signature;
    UpdateLimits limits;
    // Declared last and so released first, while the shell given to its calls still exists.
    std::shared_ptr<UpdaterService> service;
};

TEST_F(UpdaterServiceTest, CheckDescribesANewerVersionOrNothing) {
    publish("1.0.2");
    EXPECT_EQ(send("check", {{"timeout", 30000}}),
              R"({"ok":true,"value":{"rid":1,"currentVersion":"1.0.1","version":"1.0.2",)"
              R"("date":"2025-02-01T00:00:00Z","body":"تغییرات"}})");
    // The running version itself is not newer, so the check succeeds with null rather than an
    // error.
    publish("1.0.1");
    EXPECT_EQ(send("check"), R"({"ok":true,"value":null})");
    write_text(www / "downloads" / "latest.json", "not json");
    EXPECT_THAT(send("check"), HasSubstr(R"("ok":false)"));
}

TEST_F(UpdaterServiceTest, InstallReportsProgressToThePageAndReplacesTheExecutable) {
    publish("1.0.2");
    ASSERT_THAT(send("check"), HasSubstr(R"("rid":1)"));
    EXPECT_EQ(send("download_and_install", {{"rid", 1}, {"onEvent", 42}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(read_bytes(target()), package);

    // Started with the size, progress adding up to it, then Finished; all to the main window.
    ASSERT_GE(shell->scripts.size(), 3u);
    std::uint64_t received = 0;
    for (std::size_t i = 0; i < shell->scripts.size(); ++i) {
        const auto& [window, script] = shell->scripts[i];
        EXPECT_EQ(window, "main");
        const std::string prefix = "window.__velmoraUpdaterEvent && window.__velmoraUpdaterEvent(42, ";
        ASSERT_TRUE(script.starts_with(prefix)) << script;
        // Cuts the prefix and the two closing characters of the call, leaving the event's JSON.
        Json event = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
        if (i == 0) EXPECT_EQ(event, Json::parse(R"({"event":"Started","data":{"contentLength":200000}})"));
        else if (i + 1 == shell->scripts.size()) EXPECT_EQ(event, Json::parse(R"({"event":"Finished"})"));
        else {
            EXPECT_EQ(event["event"], "Progress");
            received += event["data"]["chunkLength"].get<std::uint64_t>();
        }
    }
    EXPECT_EQ(received, package.size());
}

TEST_F(UpdaterServiceTest, RefusesCallsItCannotServe) {
    publish("1.0.2");
    EXPECT_THAT(send("download_and_install", {{"rid", 7}, {"onEvent", 1}}), HasSubstr("no such update"));
    ASSERT_THAT(send("check"), HasSubstr(R"("rid":1)"));
    // A missing onEvent and one that is not a number get the same refusal, though the rid is
    // valid.
    EXPECT_THAT(send("download_and_install", {{"rid", 1}}), HasSubstr("needs `rid` and `onEvent`"));
    EXPECT_THAT(send("download_and_install", {{"rid", 1}, {"onEvent", "x"}}), HasSubstr("needs `rid` and `onEvent`"));
    EXPECT_THAT(send("install"), HasSubstr("plugin:updater|install is not available"));
    EXPECT_EQ(read_bytes(target()), std::vector<std::uint8_t>({'o', 'l', 'd'}));
}

TEST_F(UpdaterServiceTest, OneInstallAtATime) {
    publish("1.0.2", "stall");  // the package never arrives
    ASSERT_THAT(send("check"), HasSubstr(R"("rid":1)"));
    // send blocks until the answer, so the first install needs a thread of its own.
    auto first =
        std::async(std::launch::async, [&] { return send("download_and_install", {{"rid", 1}, {"onEvent", 1}}); });
    // Long enough for the first install to begin and short of the 1 s stall limit that ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(send("download_and_install", {{"rid", 1}, {"onEvent", 2}}), HasSubstr("already being installed"));
    EXPECT_THAT(first.get(), HasSubstr(R"("ok":false)"));
    EXPECT_EQ(read_bytes(target()), std::vector<std::uint8_t>({'o', 'l', 'd'}));
}

TEST_F(UpdaterServiceTest, ThePageMayShortenTheCheckButNotLengthenIt) {
    limits.check_timeout = std::chrono::milliseconds(1500);
    service = std::make_shared<UpdaterService>(target(), limits, "linux-x86_64");
    shell = std::make_unique<FakeShell>(context_for(server.url("stall"), key.pubkey));
    for (std::int64_t asked : {400, 600000}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THAT(send("check", {{"timeout", asked}}), HasSubstr(R"("ok":false)"));
        const auto took = std::chrono::steady_clock::now() - start;
        // Asked for 400 ms, the check must end before the service's own 1.5 s; asked for 600,000
        // ms, it is still held to about that 1.5 s, with room up to 4 s.
        EXPECT_LT(took, std::chrono::milliseconds(asked < 1500 ? 1300 : 4000)) << asked;
    }
}

TEST_F(UpdaterServiceTest, TheShippedPluginRefusesPlainHttp) {
    publish("1.0.2");
    // Same manifest and target as before, with the shipped limits in place of the test's, so the
    // plain http address is what gets refused.
    service = std::make_shared<UpdaterService>(target(), shipped_limits(), "linux-x86_64");
    EXPECT_THAT(send("check"), HasSubstr("refused address"));
}

}  // namespace
}  // namespace velmora::shell::updater

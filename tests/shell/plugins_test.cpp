// The plugins the pages reach, and the envelope the desktop bridge answers with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"

namespace velmora::shell {
namespace {

using testing::FakeShell;

// Sends plugin calls through a fake shell and compares the exact envelope text that comes back.
// The fixture's helper offers a call to the built-in handler first and hands it to the given
// plugin when that handler declines, so tests of built-in commands pass a null plugin. What a call
// did is then read from the fake, which is primed with dialog answers beforehand and keeps a log
// and a restart count. The envelope tests need no shell and fix the JSON text down to its key
// order.
class PluginsTest : public ::testing::Test {
protected:
    PluginsTest() : shell(build_app_context(embedded_assets())) {}

    // Sends one plugin call as the main window would; the answer as envelope text.
    std::string send(const Plugin* plugin, std::string_view name, Json arguments = Json::object()) {
        // The split is used unchecked, so a name must have the form of plugin:app|version.
        auto key = split_plugin_key(name);
        std::string answer = "(no answer)";
        int answers = 0;
        // The callback writes to locals by reference, so a handler has to answer before this
        // method returns. The count then catches a missing answer as well as a second one.
        PluginCall call{std::string(key->first), std::string(key->second), std::move(arguments), "main", [&](Answer a) {
                            answer = envelope(a);
                            ++answers;
                        }};
        if (!handle_builtin_plugin(shell, call)) plugin->handle(shell, std::move(call));
        EXPECT_EQ(answers, 1) << name;
        return answer;
    }

    FakeShell shell;
};

TEST(Envelope, ValuesBytesAndErrors) {
    EXPECT_EQ(envelope(Reply::json(Json{{"a", 1}})), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(envelope(Reply::null()), R"({"ok":true,"value":null})");
    // FF D8 FF fills one group of four characters, /9j/; the lone 00 gives AA and two padding
    // signs.
    EXPECT_EQ(envelope(Reply::bytes({0xFF, 0xD8, 0xFF, 0x00})), R"({"ok":true,"base64":"/9j/AA=="})");
    EXPECT_EQ(envelope(fail(std::string("Command x not found"))), R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(envelope(fail(std::string("نام \"دکان\""))), R"({"ok":false,"error":"نام \"دکان\""})");
}

TEST(Envelope, Base64) {
    struct Case {
        std::string_view in, out;
    };
    // The inputs leave a remainder of zero, one and two bytes: foo needs no padding, f two signs
    // and fo one.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(base64_encode(bytes), c.out);
    }
}

TEST_F(PluginsTest, AppAnswersTheIdentity) {
    EXPECT_EQ(send(nullptr, "plugin:app|version"), R"({"ok":true,"value":"1.0.1"})");
    EXPECT_EQ(send(nullptr, "plugin:app|name"), R"({"ok":true,"value":"velmora-app"})");
    EXPECT_EQ(send(nullptr, "plugin:app|identifier"), R"({"ok":true,"value":"com.velmora.app"})");
}

TEST_F(PluginsTest, EmittedEventsReachTheNativeListeners) {
    std::vector<std::string> heard;
    shell.listen("app-ready", [&](const Json& payload) { heard.push_back(payload.dump()); });
    EXPECT_EQ(send(nullptr, "plugin:event|emit", {{"event", "app-ready"}, {"payload", nullptr}}),
              R"({"ok":true,"value":null})");
    EXPECT_EQ(send(nullptr, "plugin:event|emit", {{"event", "other"}}), R"({"ok":true,"value":null})");
    // One entry: the event named other did not reach this listener, and a null payload arrives as
    // JSON null.
    EXPECT_THAT(heard, ::testing::ElementsAre("null"));
    EXPECT_THAT(send(nullptr, "plugin:event|emit", Json::object()), ::testing::HasSubstr(R"("ok":false)"));
}

TEST_F(PluginsTest, DialogsAnswerThroughTheShell) {
    Plugin dialogs = dialog_plugin();
    shell.message_answer = "Cancel";
    EXPECT_EQ(send(&dialogs, "plugin:dialog|message", {{"message", "حذف شود؟"}, {"buttons", "OkCancel"}}),
              R"({"ok":true,"value":"Cancel"})");
    EXPECT_EQ(send(&dialogs, "plugin:dialog|open", {{"options", {{"directory", true}}}}),
              R"({"ok":true,"value":null})");
    shell.open_answer = std::vector<std::string>{"/home/a/backup.db"};
    EXPECT_EQ(send(&dialogs, "plugin:dialog|open",
                   {{"options", {{"filters", {{{"name", "SQLite"}, {"extensions", {"db"}}}}}}}}),
              R"({"ok":true,"value":"/home/a/backup.db"})");
    // Here multiple stands outside options and is still read; the same single path now comes back
    // in a list.
    EXPECT_EQ(send(&dialogs, "plugin:dialog|open", {{"multiple", true}}),
              R"({"ok":true,"value":["/home/a/backup.db"]})");
    // After open come the directory flag, the multiple flag and the number of filters, so one
    // filter alone logs false:false:1.
    EXPECT_THAT(shell.log, ::testing::ElementsAre("message:main:OkCancel:حذف شود؟", "open:true:false:0",
                                                  "open:false:false:1", "open:false:true:0"));
    // The page script turns alert and confirm into the message command.
    EXPECT_THAT(dialogs.page_script, ::testing::HasSubstr("window.confirm"));
    EXPECT_THAT(dialogs.page_script, ::testing::HasSubstr("plugin:dialog|message"));
}

TEST_F(PluginsTest, TheFileSystemScopeAllowsNoPath) {
    Plugin fs = fs_plugin();
    EXPECT_EQ(send(&fs, "plugin:fs|read_text_file", {{"path", "/etc/passwd"}}),
              R"({"ok":false,"error":"forbidden path: /etc/passwd"})");
    EXPECT_EQ(send(&fs, "plugin:fs|exists", Json::object()), R"({"ok":false,"error":"forbidden path"})");
}

TEST_F(PluginsTest, ProcessExitsAndRestartsAfterAnswering) {
    Plugin process = process_plugin();
    // The fake counts a restart and logs an exit instead of ending the process, so both can run in
    // one test.
    EXPECT_EQ(send(&process, "plugin:process|restart"), R"({"ok":true,"value":null})");
    EXPECT_EQ(send(&process, "plugin:process|exit", {{"code", 3}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(shell.restarts, 1);
    EXPECT_THAT(shell.log, ::testing::ElementsAre("exit:3"));
}

}  // namespace
}  // namespace velmora::shell

// The compiled-in configuration: identity, the two windows, the plugin grant and the
// updater's settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/config.hpp"
#include "shell/updater/minisign.hpp"

namespace velmora::shell {
namespace {

// Builds the application context once from the embedded assets and compares its fields with fixed
// expected values, so a change to the configuration has to be made here as well. The tests that
// read the configuration go through context(), whose function-local static is built on the first
// call and then shared read-only, so they can run in any order. The grant is checked both as data
// and through its check() call, and the key splitter and base64 decoder are used on their own to
// take apart what the context holds.
const AppContext& context() {
    static const AppContext built = build_app_context(embedded_assets());
    return built;
}

TEST(AppConfig, Identity) {
    EXPECT_EQ(context().product_name, "velmora-app");
    EXPECT_EQ(context().version, "1.0.1");
    EXPECT_EQ(context().identifier, "com.velmora.app");
    EXPECT_EQ(context().description, "نرمافزار ولمورا ساده برای فروشگاهها و کسبوکارها");
    EXPECT_EQ(context().icon.size(), 4096u);
    // Compares addresses: the context must point at the embedded table itself, not at a copy of
    // it.
    EXPECT_EQ(context().assets, &embedded_assets());
}

TEST(AppConfig, TheSplashComesFirstShownAndTheMainWindowHidden) {
    // Asserted, not expected, because the next lines index the list. Position matters as well as
    // content: the splash must be entry 0 and the main window entry 1.
    ASSERT_EQ(context().windows.size(), 2u);
    const WindowConfig& splash = context().windows[0];
    const WindowConfig& main = context().windows[1];
    EXPECT_EQ(splash.label, "splashscreen");
    EXPECT_EQ(main.label, "main");

    EXPECT_TRUE(splash.visible);
    EXPECT_EQ(splash.width, 420);
    EXPECT_EQ(splash.height, 300);
    EXPECT_FALSE(splash.resizable);
    EXPECT_FALSE(splash.decorations);
    EXPECT_TRUE(splash.transparent);
    EXPECT_FALSE(splash.focus);
    EXPECT_TRUE(splash.skip_taskbar);
    EXPECT_TRUE(splash.center);
    EXPECT_FALSE(splash.min_width);
    EXPECT_FALSE(splash.devtools);

    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 1024);
    EXPECT_EQ(main.min_height, 680);
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.decorations);
    EXPECT_FALSE(main.transparent);
    EXPECT_TRUE(main.focus);
    EXPECT_FALSE(main.skip_taskbar);
    EXPECT_TRUE(main.center);
    EXPECT_EQ(main.devtools, false);
    EXPECT_EQ(main.title, "");
    EXPECT_EQ(main.url, "index.html");

    // Both pages are in the table.
    for (const WindowConfig& window : context().windows)
        EXPECT_TRUE(embedded_assets().lookup("/" + window.url)) << window.url;
}

// Every granted key must split into a plugin and a command. The set keeps each plugin name once,
// so its size counts plugins while the grant's own size counts commands.
TEST(AppConfig, TheGrantHolds111CommandsOf13PluginsForTheMainWindowOnly) {
    const Grant& grant = context().grant;
    EXPECT_EQ(grant.commands.size(), 111u);
    std::set<std::string> plugins;
    for (const std::string& key : grant.commands) {
        auto parts = split_plugin_key(key);
        ASSERT_TRUE(parts) << key;
        plugins.insert(std::string(parts->first));
    }
    EXPECT_EQ(plugins.size(), 13u);
    EXPECT_THAT(grant.windows, ::testing::ElementsAre("main"));
    EXPECT_TRUE(grant.fs_allow.empty());
    EXPECT_TRUE(grant.fs_deny.empty());
}

// A key passes only on an exact match of both parts. The refused cases cover a granted key from
// another window, keys outside the grant, a capital letter, a trailing space and an empty window
// name.
TEST(AppConfig, PluginCommandsAreCheckedByKeyAndWindow) {
    struct Case {
        std::string_view key, window;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:app|version", "main", true},         {"plugin:event|listen", "main", true},
        {"plugin:event|emit", "main", true},          {"plugin:dialog|open", "main", true},
        {"plugin:dialog|save", "main", true},         {"plugin:dialog|message", "main", true},
        {"plugin:updater|check", "main", true},       {"plugin:process|restart", "main", true},
        {"plugin:window|set_title", "main", true},    {"plugin:app|version", "splashscreen", false},
        {"plugin:event|emit", "splashscreen", false}, {"plugin:window|show", "main", false},
        {"plugin:window|set_focus", "main", false},   {"plugin:window|close", "main", false},
        {"plugin:dialog|ask", "main", false},         {"plugin:shell|open", "main", false},
        {"plugin:App|version", "main", false},        {"plugin:app|version ", "main", false},
        {"plugin:app|version", "Main", false},        {"plugin:app|version", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(context().grant.check(c.key, c.window).has_value(), c.allowed) << c.key << " from " << c.window;
    // The two refusals read differently: a key that is not granted is named alone, while a granted
    // key from the wrong window also names that window.
    EXPECT_EQ(context().grant.check("plugin:window|show", "main").error(), "plugin:window|show not allowed");
    EXPECT_EQ(context().grant.check("plugin:app|version", "splashscreen").error(),
              "plugin:app|version not allowed on window splashscreen");
}

TEST(AppConfig, PluginKeysSplitIntoPluginAndCommand) {
    EXPECT_EQ(split_plugin_key("plugin:event|emit"), (std::pair<std::string_view, std::string_view>{"event", "emit"}));
    // Refused in turn: no prefix, nothing after the prefix, an empty plugin, an empty command, no
    // bar, and a capitalised prefix.
    for (std::string_view bad : {"list_accounts", "plugin:", "plugin:|x", "plugin:x|", "plugin:event", "Plugin:a|b"})
        EXPECT_FALSE(split_plugin_key(bad)) << bad;
}

TEST(AppConfig, TheUpdaterHasOneSecureEndpointAndAMinisignPublicKey) {
    const UpdaterSettings& updater = context().updater;
    ASSERT_EQ(updater.endpoints.size(), 1u);
    EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(updater.endpoints[0].ends_with("/downloads/latest.json"));
    EXPECT_EQ(updater.install_mode, "passive");

    // The setting is a whole key file in base64: 152 characters without padding give 152 / 4 * 3 =
    // 114 bytes. The sizes are asserted first because the indexing below relies on them.
    ASSERT_EQ(updater.pubkey.size(), 152u);
    const auto file = updater::decode_base64(updater.pubkey);
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->size(), 114u);
    const std::string text(file->begin(), file->end());
    // Two lines fill the 114 bytes: a 56-character comment with its newline at 56, then 56
    // characters of key at 57 to 112 with the last newline at 113.
    EXPECT_EQ(text[56], '\n');
    EXPECT_EQ(text[113], '\n');
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key: "));
    const auto key = updater::decode_base64(text.substr(57, 56));
    ASSERT_TRUE(key) << key.error();
    // 56 base64 characters decode to 42 bytes: a 2-byte algorithm mark, an 8-byte key id and a
    // 32-byte Ed25519 key.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ((*key)[0], 'E');
    EXPECT_EQ((*key)[1], 'd');
}

}  // namespace
}  // namespace velmora::shell

// The setup step: the data folder, the titles of both windows, the registered state,
// and the hand-over it wires to `app-ready`.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/window.hpp"
#include "common/text.hpp"
#include "shell/command_table.hpp"
#include "shell/fake_shell.hpp"
#include "shell/startup.hpp"
#include "support/fixture.hpp"

namespace velmora::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A shell whose window titles can be held, up to 2 s, from the test's thread.
class GatedShell : public testing::FakeShell {
public:
    using FakeShell::FakeShell;
    // Call this after setup, which sets the main title on the test's own thread and would sit out
    // the 2 s wait.
    void gate_titles() { gated_ = true; }
    void open_titles() { opened_.set_value(); }
    void set_window_title(std::string_view label, std::string_view title) override {
        if (gated_) {
            title_thread = std::this_thread::get_id();
            // The bound keeps a hand-over made inside the listener from hanging the test: the
            // thread that must open the gate would be the one waiting. After 2 s it goes on and
            // the log check fails instead.
            open_.wait_for(std::chrono::seconds(2));
        }
        FakeShell::set_window_title(label, title);
    }
    std::atomic<std::thread::id> title_thread;

private:
    std::atomic<bool> gated_ = false;
    std::promise<void> opened_;
    // Must stay below opened_, from which it is initialised. Once opened it stays ready, so the
    // later title calls of a hand-over do not wait.
    std::shared_future<void> open_ = opened_.get_future().share();
};

class SetupTest : public ::testing::Test {
protected:
    SetupTest()
        : shell(build_app_context(embedded_assets())),
          dispatcher(program_commands()),
          state(std::make_shared<ManagedState>()) {
        // Copied to a string because setenv may invalidate the pointer from getenv. An unset
        // variable is kept apart from an empty one, so the destructor can restore either.
        previous_ =
            std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
        setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
        dispatcher.set_host(&shell);
    }
    ~SetupTest() override {
        if (previous_) setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::path data() const { return temp.path() / "com.velmora.app"; }

    Status setup() {
        // The fallback belongs to its own test; here it must not fire.
        return setup_app(shell, dispatcher, state, SetupOptions{std::chrono::hours(24)});
    }
    // First column of the first row as text. The query has to give a row with a value, since
    // SQLite returns a null pointer for NULL. The text is copied into the result before the
    // statement goes away.
    std::string scalar(const std::filesystem::path& file, std::string_view sql) {
        auto connection = open_connection(file);
        auto stmt = connection->prepare(sql);
        auto row = stmt->step();
        return reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
    }
    // The requests logged so far, once there are `count` of them (or 10 s passed):
    // the hand-over runs on the scheduler's threads.
    std::vector<std::string> logged_once(std::size_t count) {
        // A deadline turns a missing request into a failed comparison of the short log, not a
        // hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && shell.logged().size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return shell.logged();
    }
    // Builds the data files before setup runs, so setup finds the changed settings in place. A
    // failed ASSERT leaves this helper but not the test that called it.
    void prepare_with(std::string_view sql) {
        ASSERT_TRUE(prepare_data(data()));
        auto connection = open_connection(data() / "velmora.db");
        ASSERT_TRUE(connection->execute_batch(sql));
    }

    // Declared first so that it is destroyed last, after the members that may still use its files.
    velmora::testing::TempDir temp;
    GatedShell shell;
    Dispatcher dispatcher;
    std::shared_ptr<ManagedState> state;

private:
    std::optional<std::string> previous_;
};

TEST_F(SetupTest, AFirstStartCreatesTheDataAndTitlesBothWindows) {
    ASSERT_TRUE(setup());
    EXPECT_TRUE(std::filesystem::is_directory(data() / "backups"));
    EXPECT_EQ(scalar(data() / "velmora.db", "PRAGMA journal_mode"), "wal");
    EXPECT_THAT(shell.log, ElementsAre("main:title=ولمورا"));
    ASSERT_EQ(shell.scripts.size(), 1u);
    EXPECT_EQ(shell.scripts[0].first, "splashscreen");
    EXPECT_EQ(shell.scripts[0].second,
              "var el = document.getElementById('splash-title') || document.querySelector('.title'); if (el) "
              "el.textContent = \"ولمورا\"; document.title = \"ولمورا\";");
    ASSERT_TRUE(state->database);
    EXPECT_EQ(Json::parse(dispatcher.call("get_quorva_data", "{}")->text())["quorvaName"], "ولمورا");

    // A second start over the same folder changes nothing and succeeds again.
    testing::FakeShell again(build_app_context(embedded_assets()));
    // The shell and the state are new while the first state still holds its database, so setup has
    // to cope with a folder already in use.
    EXPECT_TRUE(setup_app(again, dispatcher, std::make_shared<ManagedState>(), SetupOptions{std::chrono::hours(24)}));
}

TEST_F(SetupTest, TheNameIsTrimmedAndReachesTheSplashAsAJsonLiteral) {
    prepare_with(R"(UPDATE quorva_settings SET value='  دکان "علی" \ </script>  ' WHERE key='quorva_name')");
    ASSERT_TRUE(setup());
    EXPECT_THAT(shell.log, ElementsAre(R"(main:title=دکان "علی" \ </script>)"));
    // The stored quote marks and the backslash gain a backslash each, the two spaces at both ends
    // are gone, and </script> passes unchanged.
    EXPECT_THAT(shell.scripts.at(0).second, HasSubstr(R"(el.textContent = "دکان \"علی\" \\ </script>";)"));
}

// A shop name longer than a window takes (one from a restored backup) titles
// both windows with its first kWindowTitleLimit characters.
TEST_F(SetupTest, AVeryLongNameTitlesTheWindowsWithItsBeginning) {
    // The leading space shows that trimming comes before the cut: cutting first would spend one
    // place on the space and leave one x too few.
    prepare_with("UPDATE quorva_settings SET value=' ' || printf('%.*c', 300, 'x') || 'دکان' WHERE key='quorva_name'");
    ASSERT_TRUE(setup());
    const std::string title(kWindowTitleLimit, 'x');
    EXPECT_THAT(shell.log, ElementsAre("main:title=" + title));
    EXPECT_THAT(shell.scripts.at(0).second, HasSubstr("el.textContent = \"" + title + "\";"));
}

TEST_F(SetupTest, AnOpenSampleShopIsReopenedAndNamesTheWindows) {
    prepare_with("INSERT OR REPLACE INTO quorva_settings(key, value) VALUES ('sample_open', '1')");
    // Copied once the flag is set. The two files then differ in their shop name, which tells below
    // which of them setup read.
    std::filesystem::copy_file(data() / "velmora.db", data() / "sample.db");
    {
        auto sample = open_connection(data() / "sample.db");
        ASSERT_TRUE(sample->execute_batch("UPDATE quorva_settings SET value='فروشگاه نمونه' WHERE key='quorva_name'"));
    }
    ASSERT_TRUE(setup());
    EXPECT_THAT(shell.log, ElementsAre("main:title=فروشگاه نمونه"));
    ASSERT_TRUE(state->database);
    EXPECT_TRUE(state->database->sample_active());
}

TEST_F(SetupTest, AppReadyAfterSetupHandsOverToTheMainWindow) {
    ASSERT_TRUE(setup());
    shell.log.clear();
    shell.emit("app-ready", nullptr);
    EXPECT_THAT(logged_once(6), ElementsAre("event:app-ready", "main:title=ولمورا", "main:show", "main:title=ولمورا",
                                            "main:focus", "splashscreen:close"));
    shell.log.clear();
    shell.emit("app-ready", nullptr);
    // The second report brings the main window forward again, but the splash is closed already, so
    // no sixth entry is expected.
    EXPECT_THAT(logged_once(5),
                ElementsAre("event:app-ready", "main:title=ولمورا", "main:show", "main:title=ولمورا", "main:focus"));
}

// The listener runs on the main thread and only starts the hand-over: the shop
// name is read and the window requests are sent from another thread, and the
// listener returns before they are made.
TEST_F(SetupTest, AppReadyHandsOverFromAThreadOfItsOwnWithoutHoldingTheListener) {
    ASSERT_TRUE(setup());
    shell.log.clear();
    shell.gate_titles();
    shell.emit("app-ready", nullptr);
    // The first title request is held at the gate or not yet made, so the event stands alone. A
    // listener doing the work itself would have returned after the gate's 2 s with the titles
    // logged.
    EXPECT_THAT(shell.logged(), ElementsAre("event:app-ready"));
    shell.open_titles();
    EXPECT_THAT(logged_once(6), ElementsAre("event:app-ready", "main:title=ولمورا", "main:show", "main:title=ولمورا",
                                            "main:focus", "splashscreen:close"));
    EXPECT_NE(shell.title_thread, std::this_thread::get_id());
}

// The title is cut where it is set, whatever length the settings reader gives.
TEST_F(SetupTest, TheMainWindowTitleIsCutToItsLimit) {
    std::string name;
    // This letter takes two bytes in UTF-8, so a limit counted in bytes differs from one counted
    // in characters.
    for (std::size_t i = 0; i < 2 * kWindowTitleLimit; ++i) name += "ش";
    prepare_with("UPDATE quorva_settings SET value='" + name + "' WHERE key='quorva_name'");
    ASSERT_TRUE(setup());
    shell.emit("app-ready", nullptr);
    const auto log = logged_once(7);
    ASSERT_EQ(log.size(), 7u);
    // Titles stand at 0 from setup and at 2 and 4 around main:show; 11 below is the length of the
    // prefix.
    for (const std::size_t at : {0, 2, 4}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(log[at].starts_with("main:title="));
        const std::string title = log[at].substr(11);
        EXPECT_LE(code_point_count(title), kWindowTitleLimit);
        EXPECT_FALSE(title.empty());
        EXPECT_TRUE(name.starts_with(title));
    }
}

TEST_F(SetupTest, WhenThePagesNeverReportTheFallbackShowsTheMainWindowAndClosesTheSplash) {
    ASSERT_TRUE(setup_app(shell, dispatcher, state, SetupOptions{std::chrono::milliseconds(100)}));
    // The first title comes from setup; the fallback itself shows, focuses and closes without
    // titling again.
    const std::vector<std::string> expected = {"main:title=ولمورا", "main:show", "main:focus", "splashscreen:close"};
    // The pass ends with the splash window's close.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && shell.logged().size() < expected.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(shell.logged(), expected);
}

TEST_F(SetupTest, AFailedStepEndsSetupWithItsTextAndRegistersNothing) {
    std::filesystem::create_directories(data());
    // A plain file under the folder's name makes creating the folder fail, whatever rights the
    // test runs with.
    std::ofstream(data() / "backups") << "not a folder";
    auto done = setup();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("ساخت پوشه پشتیبان ناموفق بود: ")) << done.error();
    // The failed step comes before the state is filled and before the main window is titled.
    EXPECT_FALSE(state->database);
    EXPECT_TRUE(shell.log.empty());
    EXPECT_EQ(dispatcher.call("get_quorva_data", "{}").error(),
              "state not managed for field `database` on command `get_quorva_data`. You must call `.manage()` before "
              "using this command");
}

}  // namespace
}  // namespace velmora::shell

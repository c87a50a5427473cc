// The window-level commands and the window hand-over, against a desktop that
// records every request in order.
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/window.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every request, for whichever window, goes into the one log, so a test can check the order across
// windows as well as the requests themselves. The public fields are the script: a test changes
// them to remove a window, fail the opener or step into a main loop turn.
class RecordingHost : public Host {
public:
    std::set<std::string, std::less<>> windows{"main", "splashscreen"};
    // Kept apart from the set of windows: erasing a window there leaves its entry here. An empty
    // value stands for a visibility question that could not be answered.
    std::map<std::string, std::optional<bool>, std::less<>> visible{{"main", false}, {"splashscreen", true}};
    // When set, both open requests fail with this text and log nothing, so the log holds
    // successful openings only.
    std::optional<std::string> opener_failure;
    std::vector<std::string> log;
    // When set, each turn asked of the main loop is logged, and this runs first.
    std::optional<std::function<void()>> on_main_turn;

    void set_window_title(std::string_view label, std::string_view title) override {
        log.push_back(fmt::format("{}:title={}", label, title));
    }
    bool has_window(std::string_view label) override { return windows.contains(label); }
    void show_window(std::string_view label) override { log.push_back(fmt::format("{}:show", label)); }
    void focus_window(std::string_view label) override { log.push_back(fmt::format("{}:focus", label)); }
    void unminimize_window(std::string_view label) override { log.push_back(fmt::format("{}:unminimize", label)); }
    void close_window(std::string_view label) override { log.push_back(fmt::format("{}:close", label)); }
    std::optional<bool> window_visible(std::string_view label) override {
        auto found = visible.find(label);
        // An unknown label gives the same empty answer as a question that failed.
        return found == visible.end() ? std::nullopt : found->second;
    }
    Status open_url(std::string_view url) override {
        if (opener_failure) return fail(*opener_failure);
        log.push_back(fmt::format("open-url:{}", url));
        return {};
    }
    Status open_folder(const std::filesystem::path& folder) override {
        if (opener_failure) return fail(*opener_failure);
        log.push_back("open-folder:" + folder.string());
        return {};
    }
    void run_on_main(const std::function<void()>& work) override {
        // Without the hook the work runs directly and leaves no markers, so tests that don't care
        // about turns see the window requests alone.
        if (!on_main_turn) return work();
        (*on_main_turn)();
        // The markers enclose whatever the work logs. Two turns would leave two pairs, which is
        // how a test can tell one turn from several.
        log.emplace_back("main-loop{");
        work();
        log.emplace_back("}main-loop");
    }
};

// Two dispatchers live side by side: the inherited one over the core's commands, and this one over
// the window commands, bound to the recording desktop. The inherited database supplies the shop
// name and is still checked after each test.
class WindowCommandsTest : public testing::CoreTest {
protected:
    WindowCommandsTest() : windows(window_commands()) {
        windows.set_host(&desktop);  // no Database: these commands never take it
    }
    // Goes to the window dispatcher, whereas the inherited call() goes to the core's. The error
    // prefix is the same.
    std::string run(std::string_view name, const Json& args) {
        Answer answer = windows.call(name, args.dump());
        if (!answer) return "error: " + answer.error();
        return answer->text();
    }
    // Changes the row directly, past any command, so no title request is caused by the change
    // itself. The row must already exist, since an UPDATE matching nothing succeeds silently.
    void set_stored_name(std::string_view name) {
        exec("UPDATE quorva_settings SET value='" + std::string(name) + "' WHERE key='quorva_name'");
    }

    RecordingHost desktop;
    Dispatcher windows;
    // The hand-over's job, run at once on the test's thread.
    const RunApart in_place = [](const std::function<void()>& job) { job(); };
};

TEST_F(WindowCommandsTest, SetWindowTitleSetsTheTextExactlyAsReceived) {
    EXPECT_EQ(run("set_window_title", {{"title", "  دکان  "}}), "null");
    EXPECT_EQ(run("set_window_title", {{"title", ""}}), "null");
    EXPECT_THAT(desktop.log, ElementsAre("main:title=  دکان  ", "main:title="));

    // With no main window the command still answers null but asks nothing of the desktop: the log
    // stays at the two entries from above.
    desktop.windows.erase("main");
    EXPECT_EQ(run("set_window_title", {{"title", "x"}}), "null");
    EXPECT_EQ(desktop.log.size(), 2u);

    EXPECT_EQ(run("set_window_title", Json::object()),
              "error: invalid args `title` for command `set_window_title`: command set_window_title missing required "
              "key title");
}

// A title too long for the display server would end the program: every title
// is cut to kWindowTitleLimit characters, never inside a character.
TEST_F(WindowCommandsTest, TitlesAreCutToTheirLimit) {
    std::string long_title;
    for (std::size_t i = 0; i < 3 * kWindowTitleLimit; ++i) long_title += "ش";
    // The letter takes two bytes in UTF-8, so twice the limit in bytes is exactly the limit in
    // characters. A cut counted in bytes would keep only half of them and fail here.
    const std::string limit = long_title.substr(0, kWindowTitleLimit * 2);
    EXPECT_EQ(run("set_window_title", {{"title", long_title}}), "null");
    // A title exactly at the limit must pass unchanged.
    EXPECT_EQ(run("set_window_title", {{"title", limit}}), "null");
    EXPECT_THAT(desktop.log, ElementsAre("main:title=" + limit, "main:title=" + limit));

    desktop.log.clear();
    // The stored name reaches the window by two other routes, the hand-over and the refresh, and
    // both must cut it as well. This relies on the limit being no more than 5000.
    set_stored_name(std::string(5000, 'x'));
    handle_app_ready(desktop, database, in_place);
    refresh_main_title(desktop, database);
    const std::string title = "main:title=" + std::string(kWindowTitleLimit, 'x');
    // The first five entries come from the hand-over, which sets the title before and after
    // showing; the last comes from the refresh.
    EXPECT_THAT(desktop.log, ElementsAre(title, "main:show", title, "main:focus", "splashscreen:close", title));
}

// The check is a prefix, exactly as written, and nothing more: whatever follows
// it goes to the opener whole, as one argument.
TEST_F(WindowCommandsTest, OpenBrowserUrlTakesEitherPrefixAndHandsTheWholeTextOver) {
    struct Case {
        Json url;
        bool opened;
    };
    // The last case gives its length because a plain literal would stop at the zero byte: 19
    // characters of address, the zero and 5 more make 25. Without it the text would be a valid
    // address and be opened.
    const Case cases[] = {
        {"https://example.com/a?b=1&c=\"d\"|f#g", true},
        {"http://x/a b?c=\"d\"&e|f", true},  // spaces, quotes, ampersand and bar stay in
        {"http://", true},                   // the prefix alone
        {"https://", true},
        {"https://[2001:db8::1]:443/x", true},
        {"https://فروشگاه.ایران/راهنما", true},
        {"http://example.com/a\u00a0b\u3000", true},  // Unicode white space is no control
        {"https://example.com ", true},               // nothing is trimmed
        {"HTTPS://example.com", false},
        {"Http://example.com", false},
        {" https://example.com", false},
        {"\thttp://example.com", false},
        {"http:/", false},
        {"https:example.com", false},
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        // Control characters are refused wherever they stand.
        {"https://example.com/a\tb", false},
        {"https://example.com/\n", false},
        {"https://example.com/\u0085", false},  // a C1 control (NEL)
        {"https://example.com/\u007f", false},
        {std::string("https://example.com\0.evil", 25), false},
    };
    // Gathers the expected log in step with the cases, so the comparison after the loop also
    // proves that refused addresses never reached the opener.
    std::vector<std::string> opened;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.dump());
        EXPECT_EQ(run("open_browser_url", {{"url", c.url}}), c.opened ? "null" : "error: آدرس نامعتبر است");
        if (c.opened) opened.push_back("open-url:" + c.url.get<std::string>());
    }
    // Each accepted address reaches the opener whole, as one argument.
    EXPECT_EQ(desktop.log, opened);
    // A value of the wrong type is turned away while the arguments are read, with a different
    // message from an address that is refused.
    EXPECT_EQ(run("open_browser_url", {{"url", 5}}),
              "error: invalid args `url` for command `open_browser_url`: invalid type: integer `5`, expected a string");

    // The opener's own text follows a fixed sentence here, unlike in open_file_directory, which
    // passes it on alone.
    desktop.opener_failure = "Operation not supported";
    EXPECT_EQ(run("open_browser_url", {{"url", "https://example.com"}}),
              "error: باز کردن مرورگر ناموفق بود: Operation not supported");
}

TEST_F(WindowCommandsTest, OpenFileDirectoryOpensTheFolderNeverTheFile) {
    // The space and ampersand show that the folder name reaches the desktop as it stands.
    const auto folder = temp.path() / "Velmora Backups & more";
    std::filesystem::create_directories(folder);
    const auto file = folder / "velmora-2024-01-01_00-00-00.db";
    std::ofstream(file) << "x";
    const auto link = temp.path() / "link-to-folder";
    // A link to a folder counts as a folder and is opened under its own path: the expected log
    // names the link, not its target.
    std::filesystem::create_directory_symlink(folder, link);

    EXPECT_EQ(run("open_file_directory", {{"filePath", file.string()}}), "null");
    EXPECT_EQ(run("open_file_directory", {{"filePath", folder.string()}}), "null");
    EXPECT_EQ(run("open_file_directory", {{"filePath", link.string()}}), "null");
    EXPECT_THAT(desktop.log, ElementsAre("open-folder:" + folder.string(), "open-folder:" + folder.string(),
                                         "open-folder:" + link.string()));

    desktop.log.clear();
    EXPECT_EQ(run("open_file_directory", {{"filePath", (folder / "missing.xlsx").string()}}), "error: فایل یافت نشد");
    EXPECT_EQ(run("open_file_directory", {{"filePath", ""}}), "error: فایل یافت نشد");
    // This path goes through a regular file as if it were a folder. The system reports that
    // differently from a missing name, yet the answer must be the same.
    EXPECT_EQ(run("open_file_directory", {{"filePath", (file.string() + "/inner")}}), "error: فایل یافت نشد");
    EXPECT_THAT(desktop.log, IsEmpty());

    // The system's text alone, with no sentence before it.
    desktop.opener_failure = "No application is registered as handling this file";
    EXPECT_EQ(run("open_file_directory", {{"filePath", file.string()}}),
              "error: No application is registered as handling this file");
}

TEST_F(WindowCommandsTest, AppReadyTitlesShowsTitlesAgainFocusesAndClosesTheSplash) {
    // The hand-over trims the stored name, while refresh_main_title keeps its spaces, as the last
    // test here shows.
    set_stored_name("  دکان علی  ");
    handle_app_ready(desktop, database, in_place);
    EXPECT_THAT(desktop.log, ElementsAre("main:title=دکان علی", "main:show", "main:title=دکان علی", "main:focus",
                                         "splashscreen:close"));

    // After a reload the splash is gone: the main window alone is handled again.
    desktop.log.clear();
    desktop.windows.erase("splashscreen");
    // A name of spaces alone is empty once trimmed, so the display name takes its place.
    set_stored_name("   ");
    handle_app_ready(desktop, database, in_place);
    EXPECT_THAT(desktop.log, ElementsAre("main:title=ولمورا", "main:show", "main:title=ولمورا", "main:focus"));
}

// The shop name is read in the job handed away from the main thread, and the
// window requests come back to the main loop in one turn.
TEST_F(WindowCommandsTest, AppReadyReadsTheNameApartAndSendsTheRequestsInOneTurnOfTheMainLoop) {
    set_stored_name("دکان");
    const RunApart apart = [this](const std::function<void()>& job) {
        desktop.log.emplace_back("apart");
        // The name changes after the job is handed over but before it runs. Had it been read
        // earlier, the title would be the first name, without its last word.
        set_stored_name("دکان علی");  // read after this: in the job
        job();
    };
    // The hook runs before the turn's work, when the job has already read the name. A read inside
    // the turn would pick up this third name and fail the comparison below.
    desktop.on_main_turn = [this] { set_stored_name("دیگر"); };  // too late for this hand-over
    handle_app_ready(desktop, database, apart);
    EXPECT_THAT(desktop.log, ElementsAre("apart", "main-loop{", "main:title=دکان علی", "main:show",
                                         "main:title=دکان علی", "main:focus", "splashscreen:close", "}main-loop"));
}

TEST_F(WindowCommandsTest, AppReadyFallsBackToTheDisplayNameAndSkipsAMissingMainWindow) {
    // The folder doesn't exist, so no name can be read. The hand-over must still finish every
    // step, or the main window would stay hidden behind the splash.
    Database unreadable(temp.path() / "no-such-folder");
    handle_app_ready(desktop, unreadable, in_place);
    EXPECT_THAT(desktop.log,
                ElementsAre("main:title=ولمورا", "main:show", "main:title=ولمورا", "main:focus", "splashscreen:close"));

    // Without a main window nothing is handed away and nothing is read.
    desktop.log.clear();
    desktop.windows.erase("main");
    // The runner fails the test if it is called at all, and it never runs the job. Closing the
    // splash therefore can't depend on the job.
    handle_app_ready(desktop, database, [](const std::function<void()>&) { FAIL() << "nothing to read"; });
    EXPECT_THAT(desktop.log, ElementsAre("splashscreen:close"));
}

TEST_F(WindowCommandsTest, AppReadyReadsTheSampleShopWhileItIsOpen) {
    // A copy of the main file makes the sample a complete shop. Only its name is then changed, so
    // the title tells which of the two files was read.
    std::filesystem::copy_file(database.main_path(), database.sample_path());
    exec_on(database.sample_path(), "UPDATE quorva_settings SET value='نمونه' WHERE key='quorva_name'");
    database.set_sample_active(true);
    handle_app_ready(desktop, database, in_place);
    EXPECT_EQ(desktop.log.front(), "main:title=نمونه");
}

TEST_F(WindowCommandsTest, SplashFallbackShowsOnlyAHiddenMainWindow) {
    struct Case {
        std::optional<bool> visible;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {false, {"main:show", "main:focus", "splashscreen:close"}},
        {true, {"splashscreen:close"}},
        {std::nullopt, {"splashscreen:close"}},  // the question failed
    };
    for (const Case& c : cases) {
        desktop.log.clear();
        // The window itself stays in place, so the empty value means a failed question and not a
        // missing window. Only a definite "hidden" leads to showing it; otherwise just the splash
        // is closed.
        desktop.visible["main"] = c.visible;
        splash_fallback_pass(desktop);
        EXPECT_EQ(desktop.log, c.log);
    }
    desktop.log.clear();
    // With both windows gone, not even a close request may be sent.
    desktop.windows = {};
    splash_fallback_pass(desktop);
    EXPECT_THAT(desktop.log, IsEmpty());
}

TEST_F(WindowCommandsTest, ASecondStartUnminimisesAndFocusesWithoutTitleOrShow) {
    // The desktop still records the main window as hidden here, yet no show request is expected: a
    // second start doesn't act on visibility.
    focus_existing_instance(desktop);
    EXPECT_THAT(desktop.log, ElementsAre("main:unminimize", "main:focus"));
    desktop.log.clear();
    desktop.windows.erase("main");
    focus_existing_instance(desktop);
    EXPECT_THAT(desktop.log, IsEmpty());
}

TEST_F(WindowCommandsTest, RefreshMainTitleUsesTheStoredNameUntrimmed) {
    set_stored_name("  دکان  ");
    refresh_main_title(desktop, database);
    // Blankness is still judged without the spaces: a name of spaces alone gives the display name,
    // though spaces around a real name are kept.
    set_stored_name("  ");
    refresh_main_title(desktop, database);
    // An unreadable database gives the display name too, so the title is set in all three calls.
    refresh_main_title(desktop, Database(temp.path() / "no-such-folder"));
    EXPECT_THAT(desktop.log, ElementsAre("main:title=  دکان  ", "main:title=ولمورا", "main:title=ولمورا"));
}

}  // namespace
}  // namespace velmora

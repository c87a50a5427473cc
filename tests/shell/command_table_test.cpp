// The program's command table as the window and the page server use it: every
// command declares what it does to the shop's files, the window commands run on
// the main thread without waiting for the database, and nothing else goes there;
// the page server runs the reads of its connections side by side.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/window.hpp"
#include "shell/command_table.hpp"
#include "shell/page_server/page_server.hpp"

namespace velmora::shell {
namespace {

// Counts the work handed to the main thread; runs it in place.
class CountingHost : public Host {
public:
    bool has_window(std::string_view) override { return true; }
    void set_window_title(std::string_view, std::string_view) override { titles += on_main ? 1 : 0; }
    void run_on_main(const std::function<void()>& work) override {
        ++handed;
        on_main = true;
        work();
        on_main = false;
    }
    int handed = 0;
    int titles = 0;  // titles set while on the main thread
    bool on_main = false;
};

TEST(ProgramCommands, EveryCommandDeclaresWhatItDoesToTheShopsFiles) {
    std::set<std::string_view> names;
    for (const CommandSpec& entry : program_commands()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second) << "registered twice";
        EXPECT_NE(entry.access, Access::undeclared);
        // What runs on the main thread must never wait there for the database.
        if (entry.runs == Runs::on_main_thread) {
            EXPECT_EQ(entry.access, Access::none);
        }
    }
    EXPECT_EQ(names.size(), 58u);
}

TEST(ProgramCommands, OnlyTheWindowCommandsRunOnTheMainThread) {
    std::set<std::string_view> window;
    for (const CommandSpec& entry : window_commands()) window.insert(entry.name);
    ASSERT_FALSE(window.empty());
    for (const CommandSpec& entry : program_commands())
        EXPECT_EQ(entry.runs == Runs::on_main_thread, window.contains(entry.name)) << entry.name;

    CountingHost host;
    Dispatcher dispatcher(program_commands());
    dispatcher.set_host(&host);
    // A window command is answered before the dispatch returns, on the main thread.
    bool answered = false;
    ASSERT_TRUE(dispatcher.dispatch("set_window_title", Payload::json(R"({"title":"دکان"})"), [&](Answer answer) {
        EXPECT_TRUE(answer) << answer.error();
        answered = true;
    }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(host.handed, 1);
    EXPECT_EQ(host.titles, 1);
    // A data command is answered from a worker, never on the main thread (it fails
    // here: no state).
    std::thread::id answered_on;
    std::promise<void> done;
    ASSERT_TRUE(dispatcher.dispatch("list_categories", Payload::json("{}"), [&](Answer answer) {
        EXPECT_FALSE(answer);
        answered_on = std::this_thread::get_id();
        done.set_value();
    }));
    done.get_future().wait();
    EXPECT_NE(answered_on, std::this_thread::get_id());
    EXPECT_EQ(host.handed, 1);
}

// A read that stays open until every read of the test has started (or a minute
// has passed, so that a server running one command at a time fails, not hangs).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int expected = 2;
};
Gate gate;

Answer held_read(Call&) {
    std::unique_lock lock(gate.mutex);
    ++gate.inside;
    gate.changed.notify_all();
    const bool together =
        gate.changed.wait_for(lock, std::chrono::minutes(1), [] { return gate.inside >= gate.expected; });
    return Reply::json(together);
}

TEST(PageServerOrder, ReadsFromTwoConnectionsRunSideBySide) {
    Dispatcher dispatcher({{"held_read", held_read, Access::read}}, 4);
    PageServer server(embedded_assets(), dispatcher, 4321, "velmora-app", "1.0.1");
    auto send = [&] {
        HttpRequest request{"POST",
                            "/ipc/held_read",
                            "HTTP/1.1",
                            {{"Host", "127.0.0.1:4321"}, {"Content-Type", "application/json"}},
                            "{}"};
        return server.handle(request);
    };
    // Each connection has a thread of its own in the server.
    auto first = std::async(std::launch::async, send);
    auto second = std::async(std::launch::async, send);
    EXPECT_EQ(first.get().body, "true");
    EXPECT_EQ(second.get().body, "true");
}

}  // namespace
}  // namespace velmora::shell

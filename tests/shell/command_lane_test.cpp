// The command thread: the pages' commands run in order off the desktop's main
// thread, and only the window commands are handed back to it.
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/window.hpp"
#include "shell/command_lane.hpp"
#include "shell/command_table.hpp"

namespace velmora::shell {
namespace {

using ::testing::ElementsAre;

TEST(CommandLaneTest, RunsJobsInOrderOnOneThreadOfItsOwnWithoutHoldingThePoster) {
    // Its thread lives until the process ends, as in the shell: so does the lane.
    auto& lane = *new CommandLane;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::promise<void> all_done;
    for (int i = 0; i < 5; ++i) {
        lane.post([&, i] {
            if (i == 0) released.wait();  // the first job is still running while the others are posted
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            if (i == 4) all_done.set_value();
        });
    }
    // Every post returned while the first job was held.
    release.set_value();
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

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

TEST(CommandLaneTest, OnlyTheWindowCommandsRunOnTheMainThread) {
    std::set<std::string_view> window;
    for (const CommandSpec& entry : window_commands()) window.insert(entry.name);
    ASSERT_FALSE(window.empty());
    for (const CommandSpec& entry : program_commands())
        EXPECT_EQ(entry.main_thread, window.contains(entry.name)) << entry.name;

    CountingHost host;
    Dispatcher dispatcher(program_commands());
    dispatcher.set_host(&host);
    auto titled = dispatcher.call("set_window_title", R"({"title":"دکان"})");
    ASSERT_TRUE(titled) << titled.error();
    EXPECT_EQ(host.handed, 1);
    EXPECT_EQ(host.titles, 1);
    // A data command stays on the calling thread (it fails here: no state).
    EXPECT_FALSE(dispatcher.call("list_categories", "{}"));
    EXPECT_EQ(host.handed, 1);
}

}  // namespace
}  // namespace velmora::shell

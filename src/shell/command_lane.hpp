// One thread of its own that runs the pages' synchronous commands, one after
// another in the order they were posted, so that the desktop's main thread never
// waits for the database.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::shell {

class CommandLane {
public:
    // The thread starts with the first job and lives until the process ends.
    void post(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
};

}  // namespace velmora::shell

#include "shell/command_lane.hpp"

#include <utility>

namespace velmora::shell {

void CommandLane::post(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        start = !std::exchange(started_, true);
    }
    // Detached: a command still running when the program ends is not waited for.
    if (start) std::thread([this] { work(); }).detach();
    else ready_.notify_one();
}

void CommandLane::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace velmora::shell

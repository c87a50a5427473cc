// The job queue's threads: each takes the oldest job and runs it, for ever.
#include "common/job_queue.hpp"

#include <thread>
#include <utility>

namespace velmora {

JobQueue::JobQueue(unsigned threads) {
    // Detached: a job still running when the program ends is not waited for.
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
}

void JobQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void JobQueue::work() {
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

}  // namespace velmora

// Jobs run in the order they were posted on a fixed set of threads of their own.
// With one thread the jobs also run one after another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

class JobQueue {
public:
    // The threads start here and live until the process ends; so must the queue,
    // which is why it cannot be destroyed.
    explicit JobQueue(unsigned threads);
    ~JobQueue() = delete;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void post(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace velmora

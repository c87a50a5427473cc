// The scheduler's threads: each starts the oldest waiting job as soon as the
// jobs running allow it, runs it, and lets the next ones start.
#include "common/scheduler.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

Scheduler::Scheduler(unsigned threads) : thread_count_(std::max(threads, 1u)) {}

Scheduler::~Scheduler() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && reading_ == 0 && !writing_; });
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

unsigned Scheduler::default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void Scheduler::read(std::function<void()> job) { post(Job{false, std::move(job)}); }

void Scheduler::write(std::function<void()> job) { post(Job{true, std::move(job)}); }

std::size_t Scheduler::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void Scheduler::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (threads_.empty())
            for (unsigned i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { work(); });
    }
    changed_.notify_all();
}

bool Scheduler::front_may_start() const {
    if (queue_.empty() || writing_) return false;
    return !queue_.front().alone || reading_ == 0;
}

void Scheduler::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || front_may_start(); });
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (job.alone) writing_ = true;
        else ++reading_;
        lock.unlock();
        // A read that started may let the next read start on another thread.
        if (!job.alone) changed_.notify_all();
        try {
            job.run();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a failing job must not end the thread
            // The job's owner answers for its failures; the order goes on.
        }
        job.run = nullptr;  // whatever the job holds goes before the next may start
        lock.lock();
        if (job.alone) writing_ = false;
        else --reading_;
        changed_.notify_all();
    }
}

}  // namespace velmora

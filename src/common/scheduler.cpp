// The scheduler's threads: each starts the oldest waiting job as soon as the
// jobs running allow it, runs it, and lets the next ones start; a copy takes its
// write turn on its own thread.
#include "common/scheduler.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

void run_in_turn(const WriteTurn& turn, const std::function<void()>& work) {
    if (turn) turn(work);
    else work();
}

Scheduler::Scheduler(unsigned threads) : thread_count_(std::max(threads, 1u)) {}

Scheduler::~Scheduler() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [this] { return queue_.empty() && reading_ == 0 && copying_ == 0 && !writing_ && !alone_; });
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

unsigned Scheduler::default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void Scheduler::read(std::function<void()> job) { post(Job{Kind::read, std::move(job)}); }

void Scheduler::write(std::function<void()> job) { post(Job{Kind::write, std::move(job)}); }

void Scheduler::copy(std::function<void(const WriteTurn& turn)> job) {
    post(Job{Kind::copy,
             [this, job = std::move(job)] { job([this](const std::function<void()>& work) { write_turn(work); }); }});
}

void Scheduler::alone(std::function<void()> job) { post(Job{Kind::alone, std::move(job)}); }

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
    // A copy waiting for its write turn holds every job that has not started.
    if (queue_.empty() || alone_ || writing_ || turns_ > 0) return false;
    switch (queue_.front().kind) {
        case Kind::read:
        case Kind::copy: return true;
        case Kind::write: return reading_ == 0;
        case Kind::alone: return reading_ == 0 && copying_ == 0;
    }
    return false;
}

void Scheduler::write_turn(const std::function<void()>& work) {
    {
        std::unique_lock lock(mutex_);
        ++turns_;
        // Only jobs already running are waited for, and none of them waits for a
        // copy, so the turn always comes.
        changed_.wait(lock, [this] { return !writing_ && reading_ == 0; });
        --turns_;
        writing_ = true;
    }
    const auto end_turn = [this] {
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
        }
        changed_.notify_all();
    };
    try {
        work();
    } catch (...) {
        end_turn();
        throw;
    }
    end_turn();
}

void Scheduler::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || front_may_start(); });
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        switch (job.kind) {
            case Kind::read: ++reading_; break;
            case Kind::copy: ++copying_; break;
            case Kind::write: writing_ = true; break;
            case Kind::alone: alone_ = true; break;
        }
        lock.unlock();
        // A read or a copy that started may let the next job start on another thread.
        if (job.kind == Kind::read || job.kind == Kind::copy) changed_.notify_all();
        try {
            job.run();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a failing job must not end the thread
            // The job's owner answers for its failures; the order goes on.
        }
        job.run = nullptr;  // whatever the job holds goes before the next may start
        lock.lock();
        switch (job.kind) {
            case Kind::read: --reading_; break;
            case Kind::copy: --copying_; break;
            case Kind::write: writing_ = false; break;
            case Kind::alone: alone_ = false; break;
        }
        changed_.notify_all();
    }
}

}  // namespace velmora

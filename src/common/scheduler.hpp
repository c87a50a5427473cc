// Runs jobs on a small fixed set of threads by what they do to shared files:
// reads side by side, writes alone and in the order they were posted.
//
// The rules the scheduler keeps, for every pair of jobs A posted before B:
//   1. If either is a write, B starts only after A has finished: a write starts
//      after everything posted before it, and everything posted after it waits
//      for it. A read posted after a write therefore sees what the write did.
//   2. If both are reads, they may run at the same time.
//   3. Jobs start in the order they were posted; a read posted after a waiting
//      write waits too, so a stream of reads never keeps a write waiting.
// Posting never waits for a job, and nothing is held while a job runs: a job
// may post further jobs (they wait their turn like any other).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class Scheduler {
public:
    // The threads start with the first job.
    explicit Scheduler(unsigned threads);
    // Waits for every job posted so far, then ends the threads.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // A job that only reads: it may run beside other reads.
    void read(std::function<void()> job);
    // A job that writes, or may: it runs alone.
    void write(std::function<void()> job);

    // Jobs posted and not started yet.
    std::size_t waiting() const;

    // The number of threads for the process's commands: the processors, at most four.
    static unsigned default_threads();

private:
    struct Job {
        bool alone;
        std::function<void()> run;
    };

    void post(Job job);
    bool front_may_start() const;  // under mutex_
    void work();

    const unsigned thread_count_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;  // posted, not started, oldest first
    unsigned reading_ = 0;   // reads running
    bool writing_ = false;   // a write running
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora

// Runs jobs on a small fixed set of threads by what they do to shared files:
// reads side by side, writes alone and in the order they were posted, copies of
// one moment beside both, and the jobs that replace the files with nothing
// beside them.
//
// Four kinds of job:
//   - a read only reads;
//   - a write writes, or may;
//   - a copy reads a file whole as of one moment (a backup: SQLite's
//     write-ahead log keeps that moment for it while others write) and may end
//     with a short write of its own, its `WriteTurn`;
//   - a job that runs alone replaces a file's content or switches between files
//     (a restore, the sample shop's switches): a copy must never run beside it.
//
// The rules the scheduler keeps, for every pair of jobs A posted before B:
//   1. If either runs alone, B starts only after A has finished.
//   2. If either is a write and neither is a copy, B starts only after A has
//      finished: a write starts after the reads and writes posted before it, and
//      the reads and writes posted after it wait for it. A read posted after a
//      write therefore sees what the write did.
//   3. If A is a write and B a copy, B starts only after A has finished: a copy
//      sees every write posted before it. If A is a copy and B a write (or a
//      read, or a copy), B does not wait for A; the copy keeps the moment it
//      began reading, which may already hold some of what B writes.
//   4. Any other pair (reads and copies among themselves) may run at the same time.
//   5. Jobs start in the order they were posted; a job that waits keeps every job
//      posted after it waiting, so a stream of reads never keeps a write waiting.
//   6. A copy's own write runs as a write among the jobs running: it waits for the
//      reads and the write running to finish, no job starts while it waits or
//      runs, and nothing else runs beside it but other copies. The copy has not
//      finished until its write has (rule 1 holds for it).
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

// Given to a copy: runs `work` as the copy's own write (rule 6) and returns when
// it is done. Empty outside a copy: the work runs right where it is called.
using WriteTurn = std::function<void(const std::function<void()>& work)>;

// Runs `work` through `turn`, or right here when there is no turn.
void run_in_turn(const WriteTurn& turn, const std::function<void()>& work);

class Scheduler {
public:
    // The threads start with the first job.
    explicit Scheduler(unsigned threads);
    // Waits for every job posted so far, then ends the threads.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // A job that only reads: it may run beside other reads and copies.
    void read(std::function<void()> job);
    // A job that writes, or may: it runs alone among reads and writes.
    void write(std::function<void()> job);
    // A copy of one moment: it runs beside reads and writes and is given its
    // write turn, which is valid while the job runs.
    void copy(std::function<void(const WriteTurn& turn)> job);
    // A job that replaces or switches the files: nothing runs beside it.
    void alone(std::function<void()> job);

    // Jobs posted and not started yet.
    std::size_t waiting() const;

    // The number of threads for the process's commands: the processors, at most four.
    static unsigned default_threads();

private:
    enum class Kind { read, write, copy, alone };
    struct Job {
        Kind kind;
        std::function<void()> run;
    };

    void post(Job job);
    bool front_may_start() const;  // under mutex_
    void write_turn(const std::function<void()>& work);
    void work();

    const unsigned thread_count_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;  // posted, not started, oldest first
    unsigned reading_ = 0;   // reads running
    unsigned copying_ = 0;   // copies running, their own writes included
    unsigned turns_ = 0;     // copies waiting for their write turn
    bool writing_ = false;   // a write, or a copy's own write, running
    bool alone_ = false;     // a job that runs alone running
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora

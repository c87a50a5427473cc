// One thread of its own that runs the pages' synchronous commands, one after
// another in the order they were posted, so that the desktop's main thread never
// waits for the database.
#pragma once

#include "common/job_queue.hpp"

namespace velmora::shell {

class CommandLane : public JobQueue {
public:
    // The thread lives until the process ends, and so must the lane.
    CommandLane() : JobQueue(1) {}
};

}  // namespace velmora::shell

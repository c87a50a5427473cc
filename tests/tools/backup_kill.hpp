// Starts the backup child process of the crash tests and kills it at a moment
// of the caller's choosing.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace velmora::testing {

// Runs the child with the arguments, waits for its "ready", lets it work for
// `after`, then kills it with SIGKILL. True when it was killed while working.
inline bool kill_child_after(std::vector<std::string> arguments, std::chrono::milliseconds after) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), VELMORA_BACKUP_CHILD);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, VELMORA_BACKUP_CHILD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    char ready[6] = {};
    bool started = read(out[0], ready, 5) > 0;
    close(out[0]);
    if (started) std::this_thread::sleep_for(after);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(started) << "the child did not start";
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
    return started && WIFSIGNALED(status);
}

}  // namespace velmora::testing

// Backs up or restores a data folder in an endless loop, for the crash tests that
// kill it at random moments. Prints "ready" once it starts working.
//   backup_child backup  <data folder> <backup folder>
//   backup_child restore <data folder> <source a> <source b>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "commands/backup.hpp"
#include "database/database.hpp"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    velmora::Database database{std::filesystem::path(argv[2])};
    // Each round gets its own second, so no two copies want the same name.
    const std::int64_t base = 1700000000 + 100000 * static_cast<std::int64_t>(::getpid() % 1000);
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::int64_t round = 0;; ++round) {
        if (mode == "backup") {
            auto done = velmora::run_backup(database, std::filesystem::path(argv[3]), false, base + round);
            if (!done) {
                std::fprintf(stderr, "%s\n", done.error().c_str());
                return 4;
            }
        } else if (mode == "restore" && argc == 5) {
            auto done = velmora::restore_worker(database, argv[3 + round % 2], base + round);
            if (!done) {
                std::fprintf(stderr, "%s\n", done.error().c_str());
                return 4;
            }
        } else {
            return 2;
        }
    }
}

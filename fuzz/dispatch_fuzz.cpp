// Fuzzes the dispatcher: the first byte picks a command name, the rest is the
// JSON text of its arguments. Every call runs on a fresh copy of a prepared
// database, so each input is reproducible on its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/setup.hpp"
#include "commands/dispatcher.hpp"

namespace {

class NullHost : public velmora::Host {
public:
    void set_window_title(std::string_view, std::string_view) override {}
};

struct World {
    std::filesystem::path root;
    std::filesystem::path pristine;
    velmora::Database database;
    NullHost host;
    std::vector<std::string> names;
    velmora::Dispatcher dispatcher{velmora::core_commands()};
};

World* world = nullptr;
std::string previous_input;  // the call before this one, named when the files cannot be reset

// libFuzzer's time-out timer sends SIGALRM without SA_RESTART, so a file call
// made just then fails with EINTR (std::filesystem does not retry): try again.
template <typename Step>
bool retrying(Step step, std::error_code& error) {
    for (;;) {
        error.clear();
        bool done = step(error);
        if (done || error != std::errc::interrupted) return done;
    }
}

void remove_if_there(const std::filesystem::path& file) {
    std::error_code error;
    retrying([&](std::error_code& e) { return std::filesystem::remove(file, e) || !e; }, error);
    if (error) {
        std::fprintf(stderr, "could not remove %s: %s\n", file.c_str(), error.message().c_str());
        std::abort();
    }
}

void reset_files() {
    const auto& dir = world->database.data_dir;
    for (const char* name : {"velmora.db", "sample.db"})
        for (const char* suffix : {"-wal", "-shm", "-journal"}) remove_if_there(dir / (std::string(name) + suffix));
    remove_if_there(dir / "sample.db");
    std::error_code error;
    const bool copied = retrying(
        [&](std::error_code& e) {
            return std::filesystem::copy_file(world->pristine, dir / "velmora.db",
                                              std::filesystem::copy_options::overwrite_existing, e);
        },
        error);
    if (!copied) {
        // Say what went wrong and what the folder holds, then stop: the input before
        // this one left the files in a state the next call cannot start from.
        std::fprintf(stderr, "could not restore the database copy: %s\nprevious input:", error.message().c_str());
        for (unsigned char c : previous_input) std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(world->root, ignored))
            std::fprintf(stderr, "  %s\n", entry.path().c_str());
        std::abort();
    }
    world->database.set_sample_active(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    world = new World;
    world->root = std::filesystem::temp_directory_path() / ("velmora-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(world->root);
    auto prepared = velmora::prepare_data(world->root / "data");
    if (!prepared) std::abort();
    world->database = *prepared;
    world->pristine = world->root / "pristine.db";
    {
        // Fold the write-ahead log into the file so that one copy holds everything.
        auto connection = velmora::open_connection(world->database.main_path());
        if (!connection || !connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    }
    std::filesystem::copy_file(world->database.main_path(), world->pristine);
    world->dispatcher.manage(world->database);
    world->dispatcher.set_host(&world->host);
    for (const auto& entry : velmora::core_commands()) world->names.emplace_back(entry.name);
    world->names.emplace_back("no_such_command");
    world->names.emplace_back("");
    std::atexit([] { std::filesystem::remove_all(world->root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    reset_files();
    previous_input.assign(reinterpret_cast<const char*>(data), size);
    const std::string& name = world->names[data[0] % world->names.size()];
    std::string arguments(reinterpret_cast<const char*>(data + 1), size - 1);
    // Every accepted call is answered exactly once; most answer from a worker
    // thread, so the call is waited for (a call never answered ends in a time-out).
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto answered = std::make_shared<std::promise<void>>();
    bool known = world->dispatcher.dispatch(name, velmora::Payload::json(arguments),
                                            [answers, answered](velmora::Answer answer) {
                                                if (answer) (void)answer->text();
                                                if (answers->fetch_add(1) == 0) answered->set_value();
                                            });
    if (known) {
        answered->get_future().wait();
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // room for a wrongful second answer
        if (answers->load() != 1) std::abort();
    }
    return 0;
}

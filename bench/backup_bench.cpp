// Backups of the ten-year shop beside SQLite's bare VACUUM INTO of the same
// file, how long a save waits during one, a restore of it, and building the
// sample shop.
//   build/bench/velmora_bench_backup
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include "commands/backup.hpp"
#include "commands/sample.hpp"
#include "common/clock.hpp"
#include "database/migrations.hpp"
#include "large_shop.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

struct Shop {
    Database copy;  // backups add history rows, so they work on a copy
    fs::path dir;
    Shop() {
        const fs::path original = bench::default_shop() / kMainFileName;
        dir = fs::temp_directory_path() / ("velmora-bench-backup-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        fs::copy_file(original, dir / "data" / kMainFileName);
        copy = Database(dir / "data");
    }
    ~Shop() { fs::remove_all(dir); }
};

Shop& shop() {
    static Shop instance;
    return instance;
}

void BM_BackupOfTenYearShop(benchmark::State& state) {
    Shop& s = shop();
    const fs::path folder = s.dir / "out";
    std::int64_t now = bench::kLastDay;
    for (auto _ : state) {
        auto outcome = run_backup(s.copy, folder, false, ++now);
        if (!outcome) {
            state.SkipWithError(outcome.error().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove(outcome->destination);
        state.ResumeTiming();
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(s.copy.main_path())) / 1e6;
}
BENCHMARK(BM_BackupOfTenYearShop)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the sqlite3 shell does for "VACUUM INTO": one statement on a plain connection.
void BM_BareVacuumIntoOfTenYearShop(benchmark::State& state) {
    Shop& s = shop();
    const fs::path target = s.dir / "bare.db";
    sqlite3* handle = nullptr;
    sqlite3_open_v2(s.copy.main_path().c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    for (auto _ : state) {
        const std::string sql = "VACUUM INTO '" + target.string() + "'";
        if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(handle));
            break;
        }
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    sqlite3_close_v2(handle);
}
BENCHMARK(BM_BareVacuumIntoOfTenYearShop)->Unit(benchmark::kMillisecond)->Iterations(5);

// How long a save posted during a backup of the ten-year shop waits for its
// answer: 100 ms after the backup, through the dispatcher. Argument 0 declares
// the backup a write, as it once was (the save waits for the whole copy); 1 runs
// it as the program does, a copy beside the saves.
void BM_SaveDuringBackupOfTenYearShop(benchmark::State& state) {
    Shop& s = shop();
    std::vector<CommandSpec> table = core_commands();
    for (CommandSpec& entry : table)
        if (entry.name == "run_backup_now") entry.access = state.range(0) == 0 ? Access::write : Access::copy;
    Dispatcher dispatcher(table);
    dispatcher.manage(s.copy);
    int before_backup = 0, saves = 0;
    for (auto _ : state) {
        std::promise<Answer> backup;
        dispatcher.dispatch("run_backup_now", Payload::json("{}"),
                            [&backup](Answer answer) { backup.set_value(std::move(answer)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string party = R"({"input":{"name":"bench )" + std::to_string(saves++) + R"(","kind":"customer"}})";
        const auto posted = std::chrono::steady_clock::now();
        Answer saved = dispatcher.call("save_party", party);
        const auto answered = std::chrono::steady_clock::now();
        auto waiting = backup.get_future();
        if (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++before_backup;
        Answer outcome = waiting.get();
        if (!saved || !outcome) {
            state.SkipWithError((saved ? outcome.error() : saved.error()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(answered - posted).count());
        fs::remove(std::get<Json>(outcome->body)["destination"].get<std::string>());
    }
    state.counters["answered_before_backup"] = before_backup;
}
BENCHMARK(BM_SaveDuringBackupOfTenYearShop)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A restore of a backup of the ten-year shop over the shop itself: the checks,
// the safety copy and the copy into the live file, end to end.
void BM_RestoreOfTenYearShop(benchmark::State& state) {
    Shop& s = shop();
    const fs::path source = s.dir / "picked.db";
    {
        auto live = open_connection(s.copy.main_path());
        if (!live || !vacuum_into_new_file(*live, source)) {
            state.SkipWithError("could not make the backup to restore");
            return;
        }
    }
    std::int64_t now = bench::kLastDay;
    for (auto _ : state) {
        auto outcome = restore_worker(s.copy, source, ++now);
        if (!outcome) {
            state.SkipWithError(outcome.error().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(s.copy.data_dir / kBackupsFolderName);
        state.ResumeTiming();
    }
    fs::remove(source);
    state.counters["MB"] = static_cast<double>(fs::file_size(s.copy.main_path())) / 1e6;
}
BENCHMARK(BM_RestoreOfTenYearShop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildSampleShop(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-bench-sample-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!init_database(dir / kMainFileName)) {
        state.SkipWithError("could not prepare the main file");
        return;
    }
    Database database(dir);
    for (auto _ : state) {
        auto built = build_sample_shop(database, true, unix_now());
        if (!built) {
            state.SkipWithError(built.error().c_str());
            break;
        }
        state.PauseTiming();
        database.set_sample_active(false);  // each build replaces a closed shop
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_BuildSampleShop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Backups of the ten-year shop beside SQLite's bare VACUUM INTO of the same
// file, a restore of it, and building the sample shop.
//   build/bench/velmora_bench_backup
#include <string>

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

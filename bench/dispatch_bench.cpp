// What the dispatcher and JSON add to a command, measured beside the bare SQLite
// work the command does, in the same run.
//   build/bench/velmora_bench_dispatch
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/setup.hpp"
#include "commands/dispatcher.hpp"

namespace {

struct Shop {
    std::filesystem::path root;
    velmora::Database database;
    velmora::Dispatcher dispatcher{velmora::core_commands()};

    Shop() {
        root = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        database = *velmora::prepare_data(root);
        dispatcher.manage(database);
    }
    ~Shop() { std::filesystem::remove_all(root); }
};

Shop& shop() {
    static Shop instance;
    return instance;
}

constexpr const char* kCategoriesSql = "SELECT id, name, kind FROM categories WHERE active=1 ORDER BY kind, id";

// The whole road: decode, open a connection with its settings, query, JSON answer.
void BM_Dispatch_ListCategories(benchmark::State& state) {
    for (auto _ : state) {
        auto answer = shop().dispatcher.call("list_categories", "{}");
        benchmark::DoNotOptimize(answer->text());
    }
}

// A command with an argument to decode.
void BM_Dispatch_VerifyPassCode(benchmark::State& state) {
    for (auto _ : state) {
        auto answer = shop().dispatcher.call("verify_settings_password", R"({"password":"123456"})");
        benchmark::DoNotOptimize(answer->text());
    }
}

// The dispatcher alone: decode, state lookup, a rule that refuses before any file
// is opened, and the answer.
void BM_Dispatch_NoStorage(benchmark::State& state) {
    for (auto _ : state) {
        auto answer = shop().dispatcher.call("set_currency_unit", R"({"unit":"euro"})");
        benchmark::DoNotOptimize(answer.error());
    }
}

void BM_OpenConnection(benchmark::State& state) {
    for (auto _ : state) {
        auto connection = velmora::open_connection(shop().database.main_path());
        benchmark::DoNotOptimize(connection->handle());
    }
}

// The bare statement on a connection that is already open.
void BM_Bare_CategoriesStatement(benchmark::State& state) {
    auto connection = velmora::open_connection(shop().database.main_path());
    for (auto _ : state) {
        auto stmt = connection->prepare(kCategoriesSql);
        std::int64_t sum = 0;
        while (stmt->step().value()) {
            sum += stmt->get_int64(0).value();
            benchmark::DoNotOptimize(stmt->get_text(1).value());
        }
        benchmark::DoNotOptimize(sum);
    }
}

// What any command must pay without the dispatcher: open, then the statement.
void BM_Bare_OpenAndStatement(benchmark::State& state) {
    for (auto _ : state) {
        auto connection = velmora::open_connection(shop().database.main_path());
        auto stmt = connection->prepare(kCategoriesSql);
        while (stmt->step().value()) benchmark::DoNotOptimize(stmt->get_text(1).value());
    }
}

BENCHMARK(BM_Dispatch_ListCategories);
BENCHMARK(BM_Dispatch_VerifyPassCode);
BENCHMARK(BM_Dispatch_NoStorage);
BENCHMARK(BM_OpenConnection);
BENCHMARK(BM_Bare_CategoriesStatement);
BENCHMARK(BM_Bare_OpenAndStatement);

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Medians when the run is repeated, else the single figure (ns).
        for (const Run& run : runs) {
            std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration) times[name] = run.GetAdjustedRealTime();
        }
        for (auto& [name, value] : medians) times[name] = value;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    // Repeated five times by default: the figures below are medians.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (argc == 1) {
        args.push_back(repetitions.data());
        args.push_back(aggregates.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    if (t.count("BM_Dispatch_ListCategories") && t.count("BM_Bare_OpenAndStatement") &&
        t.count("BM_Bare_CategoriesStatement") && t.count("BM_OpenConnection")) {
        double dispatch = t["BM_Dispatch_ListCategories"] / 1000.0;
        double bare = t["BM_Bare_CategoriesStatement"] / 1000.0;
        double open_and_bare = t["BM_Bare_OpenAndStatement"] / 1000.0;
        std::printf("\nlist_categories end to end: %.1f us; bare statement: %.1f us (ratio %.1fx)\n", dispatch, bare,
                    dispatch / bare);
        std::printf("dispatcher and JSON add: %.1f us over open + statement (%.1f us); goal < 20 us\n",
                    dispatch - open_and_bare, open_and_bare);
        if (t.count("BM_Dispatch_NoStorage"))
            std::printf("a call that touches no file, through the whole dispatcher: %.1f us\n",
                        t["BM_Dispatch_NoStorage"] / 1000.0);
        std::printf("connection open with its settings: %.1f us; goal < 200 us\n", t["BM_OpenConnection"] / 1000.0);
    }
    benchmark::Shutdown();
    return 0;
}

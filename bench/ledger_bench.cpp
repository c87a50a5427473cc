// The ledger's list commands on a large shop, each beside the bare SQL it runs,
// and the four lists the pages share posted together and one after another.
//   build/bench/velmora_bench_ledger
// The shop is generated once into the build folder (bench/shops/) and kept.
#include <atomic>
#include <future>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "commands/dispatcher.hpp"
#include "large_shop.hpp"
#include "ledger/ledger.hpp"

namespace {

using namespace velmora;

using bench::large_shop;

void run_command(benchmark::State& state, const char* command) {
    bench::run_command(state, large_shop().dispatcher, command, "{}");
}

// The same query on an open connection, every column read, no JSON.
void run_bare(benchmark::State& state, const std::string& sql) {
    auto connection = open_active(large_shop().database);
    for (auto _ : state) {
        auto stmt = connection->prepare(sql);
        std::int64_t rows = 0;
        while (stmt->step().value()) {
            for (int c = 0; c < stmt->column_count(); ++c) {
                if (sqlite3_column_type(stmt->raw(), c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt->raw(), c));
                else benchmark::DoNotOptimize(sqlite3_column_int64(stmt->raw(), c));
            }
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}

const std::string kAccountsSql = fmt::format(
    "SELECT a.id, a.name, a.kind, a.opening_balance, a.note, {} FROM accounts a WHERE a.active=1 "
    "ORDER BY a.kind='bank', a.id",
    ledger::ACCOUNT_BALANCE_SQL);
const std::string kPartiesSql = fmt::format(
    "SELECT p.id, p.name, p.phone, p.address, p.note, p.kind, p.opening_balance, {} FROM parties p "
    "WHERE p.active=1 ORDER BY p.name, p.id",
    ledger::PARTY_BALANCE_SQL);
const std::string kProductsSql = fmt::format(
    "SELECT pr.id, pr.code, pr.name, pr.unit, pr.sale_price, pr.buy_price, pr.track_stock, pr.low_stock, {}, "
    "(SELECT version FROM product_images pi WHERE pi.product_id=pr.id) FROM products pr WHERE pr.active=1 "
    "ORDER BY pr.name, pr.id",
    ledger::PRODUCT_STOCK_SQL);

// The lists every page shares, as the window posts them at start and after a
// save: all at once (the scheduler runs them side by side), or each waiting for
// the one before (as the single command thread used to run them). Wall time.
constexpr const char* kSharedLists[] = {"list_accounts", "list_categories", "list_parties", "list_products"};

void run_shared_lists(benchmark::State& state, bool together) {
    Dispatcher& dispatcher = large_shop().dispatcher;
    for (auto _ : state) {
        if (!together) {
            for (const char* command : kSharedLists) benchmark::DoNotOptimize(dispatcher.call(command, "{}"));
            continue;
        }
        std::atomic<int> left{4};
        std::promise<void> done;
        for (const char* command : kSharedLists)
            dispatcher.dispatch(command, Payload::json("{}"), [&](Answer answer) {
                if (!answer) state.SkipWithError(answer.error().c_str());
                if (--left == 0) done.set_value();
            });
        done.get_future().wait();
    }
}

void BM_SharedListsTogether(benchmark::State& s) { run_shared_lists(s, true); }
void BM_SharedListsOneAfterAnother(benchmark::State& s) { run_shared_lists(s, false); }

void BM_ListAccounts(benchmark::State& s) { run_command(s, "list_accounts"); }
void BM_ListAccounts_Bare(benchmark::State& s) { run_bare(s, kAccountsSql); }
void BM_ListParties(benchmark::State& s) { run_command(s, "list_parties"); }
void BM_ListParties_Bare(benchmark::State& s) { run_bare(s, kPartiesSql); }
void BM_ListProducts(benchmark::State& s) { run_command(s, "list_products"); }
void BM_ListProducts_Bare(benchmark::State& s) { run_bare(s, kProductsSql); }

BENCHMARK(BM_ListAccounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAccounts_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListParties)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListParties_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProducts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProducts_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedListsTogether)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SharedListsOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    large_shop();  // generate (or find) the shop before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

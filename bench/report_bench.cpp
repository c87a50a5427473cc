// Report rows and the export of all records on the ten-year shop, each beside the
// bare SQL it runs; and the memory a 64 MiB file takes on its way to the save dialog.
//   build/bench/velmora_bench_reports
#include <cstdio>
#include <future>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include "commands/dispatcher.hpp"
#include "commands/export.hpp"
#include "large_shop.hpp"

namespace {

using namespace velmora;

using bench::kLastDay;
using bench::large_shop;

// Records the size of the last answer, since these commands are judged by how much text they
// build. A failed call leaves an empty text and so a count of 0.
void run_command(benchmark::State& state, const char* command, const std::string& args) {
    const std::string text = bench::run_command(state, large_shop().dispatcher, command, args);
    state.counters["json_bytes"] = static_cast<double>(text.size());
}

// Days are 64-bit, so the product cannot overflow for these ranges. range(30) starts at
// 1,762,408,000 and range(365) at 1,733,464,000; both end at kLastDay.
std::string range(std::int64_t days) { return Json{{"from", kLastDay - days * 86400}, {"to", kLastDay}}.dump(); }

void BM_ReportRows_Month(benchmark::State& s) { run_command(s, "get_report_rows", range(30)); }
void BM_ReportRows_Year(benchmark::State& s) { run_command(s, "get_report_rows", range(365)); }
void BM_ExportRecords(benchmark::State& s) { run_command(s, "export_records", "{}"); }

// The three report statements as the rows are defined, read to the end.
void run_bare_report(benchmark::State& state, std::int64_t days) {
    auto connection = open_active(large_shop().database);
    // Quantities are in thousandths of a unit. Whole units and the remainder are priced apart, and
    // only the remainder is rounded, half up: 2500 at 333 gives 2 * 333 + (500 * 333 + 500) / 1000
    // = 666 + 167 = 833. Splitting also avoids the much larger product quantity * unit_cost.
    const std::string cost = "((x.quantity / 1000) * x.unit_cost + ((x.quantity % 1000) * x.unit_cost + 500) / 1000)";
    // Invoices with their cost and the money paid on them, then paid money rows, then the 200
    // best-selling lines by amount (column 5). COALESCE is needed because SUM over no rows is
    // NULL, as for an unpaid invoice. Grouping by title too keeps a product sold under two names
    // as two rows.
    const std::string queries[] = {
        "SELECT i.kind, i.at, i.items_amount, i.discount_amount, i.total_amount, CASE WHEN i.kind='sale' THEN "
        "COALESCE((SELECT SUM(" +
            cost +
            ") FROM invoice_items x WHERE x.invoice_id=i.id), 0) ELSE 0 END, "
            "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.invoice_id=i.id), 0) FROM invoices i WHERE "
            "i.status='active' AND i.at>=?1 AND i.at<?2 ORDER BY i.at",
        "SELECT t.kind, t.at, t.amount, (SELECT name FROM categories c WHERE c.id=t.category_id), t.account_id, "
        "t.to_account_id FROM transactions t WHERE t.paid=1 AND t.at>=?1 AND t.at<?2 ORDER BY t.at",
        "SELECT x.product_id, x.title, MAX(x.unit), SUM(x.quantity), SUM(x.total_amount), SUM(" + cost +
            ") FROM "
            "invoice_items x JOIN invoices i ON i.id=x.invoice_id WHERE i.kind='sale' AND i.status='active' AND "
            "i.at>=?1 AND i.at<?2 GROUP BY x.product_id, x.title ORDER BY 5 DESC LIMIT 200",
    };
    // One iteration is all three statements, prepared afresh. Reading a single column is enough to
    // walk the rows, as SQLite works out the sums while stepping.
    for (auto _ : state) {
        for (const std::string& sql : queries) {
            auto stmt = connection->prepare(sql);
            (void)stmt->bind_all({kLastDay - days * 86400, kLastDay});
            while (stmt->step().value()) benchmark::DoNotOptimize(sqlite3_column_int64(stmt->raw(), 1));
        }
    }
}

void BM_ReportRows_Month_Bare(benchmark::State& s) { run_bare_report(s, 30); }
void BM_ReportRows_Year_Bare(benchmark::State& s) { run_bare_report(s, 365); }

BENCHMARK(BM_ReportRows_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportRows_Month_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportRows_Year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportRows_Year_Bare)->Unit(benchmark::kMillisecond);
// Two fixed runs, instead of letting the library repeat the whole export until it has its minimum
// time.
BENCHMARK(BM_ExportRecords)->Unit(benchmark::kMillisecond)->Iterations(2);

// The highest resident memory the process has reached so far, which Linux gives in KiB. It never
// falls, so a difference of two readings shows only growth beyond the earlier peak.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 64 MiB xlsx sent as the pages send it (a JSON array of numbers), up to the
// save dialog, which here answers "cancelled".
void measure_large_file() {
    // An empty optional inside a successful Result means no path was chosen, which differs from an
    // error. The host is declared before the dispatcher that holds its address, so it outlives it.
    struct Cancelling : Host {
        void set_window_title(std::string_view, std::string_view) override {}
        Result<std::optional<std::filesystem::path>> ask_save_path(const SaveDialogRequest&) override {
            return std::optional<std::filesystem::path>{};
        }
    } host;
    // A dispatcher of its own, with no database, keeps the shop's memory out of the readings.
    Dispatcher dispatcher(core_commands());
    dispatcher.set_host(&host);
    std::string args = "{\"fileName\":\"x\",\"format\":\"xlsx\",\"data\":[80,75,3,4";
    // Each byte takes at most four characters, a comma and three digits, and 64 more cover the
    // rest. Without the reserve, a growing string would hold its old and new buffers together and
    // raise the peak before the measurement.
    args.reserve(MAX_EXPORT_FILE_BYTES * 4 + 64);
    // Starts at 4 because the text already holds four bytes. Multiplying by 7 runs through all 256
    // values, so numbers of one, two and three digits mix as in varied data, about 3.6 characters
    // a byte with the comma.
    for (std::size_t i = 4; i < MAX_EXPORT_FILE_BYTES; ++i) {
        args += ',';
        args += std::to_string(i * 7 % 256);
    }
    args += "]}";
    std::printf("64 MiB save_export_file: peak memory with the JSON text built: %.0f MiB\n",
                static_cast<double>(peak_rss_kib()) / 1024.0);
    // Taken before the text is moved away, after which args no longer has a known size.
    const double text_mib = static_cast<double>(args.size()) / 1048576.0;
    long before = peak_rss_kib();
    std::promise<Answer> done;
    // The text moves into the call, as the desktop bridge hands it over.
    dispatcher.dispatch("save_export_file", Payload::json(std::move(args)),
                        [&](Answer answer) { done.set_value(std::move(answer)); });
    // Waits for the callback, which writes to the local promise by reference; the second memory
    // reading therefore comes after the whole call.
    Answer answer = done.get_future().get();
    long after = peak_rss_kib();
    std::printf("64 MiB save_export_file: JSON text %.0f MiB; decoding added %.0f MiB at its peak (%s)\n", text_mib,
                static_cast<double>(after - before) / 1024.0, answer ? answer->text().c_str() : answer.error().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    measure_large_file();  // first, before the benchmarks raise the peak
    large_shop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

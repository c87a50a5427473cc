// Money rows and cheques on the ten-year shop: the month's list, the due lists
// the pages poll every minute, and the cheque register, each beside its bare SQL.
//   build/bench/velmora_bench_money
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "commands/dispatcher.hpp"
#include "large_shop.hpp"

namespace {

using namespace velmora;

using bench::kLastDay;
using bench::large_shop;

// Turns the last answer into a "rows" counter, so a run that found nothing shows up beside its
// time. The JSON is parsed after bench::run_command has finished its loop, so parsing here is not
// timed. A failed call gives back an empty text, which is not valid JSON and would make
// Json::parse throw, hence the test.
void run_command(benchmark::State& state, const char* command, const std::string& args) {
    std::string text = bench::run_command(state, large_shop().dispatcher, command, args);
    if (!text.empty()) state.counters["rows"] = static_cast<double>(Json::parse(text).size());
}

void run_bare(benchmark::State& state, const std::string& sql, std::initializer_list<db::Statement::Value> values) {
    // Opened before the loop, so the cost of connecting stays out of the figure; preparing and
    // binding happen inside it and are timed.
    auto connection = open_active(large_shop().database);
    for (auto _ : state) {
        auto stmt = connection->prepare(sql);
        (void)stmt->bind_all(values);
        // sqlite3_column_text turns integer columns into text as well, so the bare figure includes
        // that conversion.
        while (stmt->step().value())
            for (int c = 0; c < stmt->column_count(); ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(stmt->raw(), c));
    }
}

// Ends in WHERE, so each benchmark appends its own condition, order and limit. The joins are LEFT
// because most links are optional: a transfer has no party, for example, and must still be listed.
const std::string kTransactions =
    "SELECT t.id, t.kind, t.at, t.amount, t.account_id, t.to_account_id, t.category_id, t.party_id, t.title, t.note, "
    "t.paid, t.series_id, t.invoice_id, i.number, i.kind, t.cheque_id, a.name, b.name, c.name, p.name FROM "
    "transactions t LEFT JOIN accounts a ON a.id=t.account_id LEFT JOIN accounts b ON b.id=t.to_account_id LEFT JOIN "
    "categories c ON c.id=t.category_id LEFT JOIN parties p ON p.id=t.party_id LEFT JOIN invoices i ON "
    "i.id=t.invoice_id WHERE ";
// The inner SELECT finds the account through the cheque's money row. It gives NULL for a pending
// or bounced cheque, since the generator writes money rows for cleared ones only.
const std::string kCheques =
    "SELECT c.id, c.kind, c.party_id, c.category_id, c.amount, c.due_at, c.number, c.bank, c.note, c.status, "
    "c.settled_at, p.name, g.name, (SELECT a.name FROM transactions t JOIN accounts a ON a.id=t.account_id WHERE "
    "t.cheque_id=c.id) FROM cheques c LEFT JOIN parties p ON p.id=c.party_id LEFT JOIN categories g ON "
    "g.id=c.category_id WHERE ";

void BM_ListTransactions_Month(benchmark::State& s) {
    run_command(s, "list_transactions", Json{{"from", kLastDay - 30 * 86400}, {"to", kLastDay}}.dump());
}
// The range takes in its start and leaves out its end: 30 * 86400 = 2,592,000 seconds, so from
// 1,762,408,000 up to but not including 1,765,000,000.
void BM_ListTransactions_Month_Bare(benchmark::State& s) {
    run_bare(s, kTransactions + "t.at>=?1 AND t.at<?2 ORDER BY t.at DESC, t.id DESC LIMIT 5000",
             {kLastDay - 30 * 86400, kLastDay});
}
void BM_ListDueExpenses(benchmark::State& s) { run_command(s, "list_due_expenses", Json{{"until", kLastDay}}.dump()); }
// The generator writes its money rows with paid=1, so none of them match; the time is that of
// finding nothing due.
void BM_ListDueExpenses_Bare(benchmark::State& s) {
    run_bare(s, kTransactions + "t.kind='expense' AND t.paid=0 AND t.at<?1 ORDER BY t.at, t.id LIMIT 500", {kLastDay});
}
void BM_ListDueCheques(benchmark::State& s) { run_command(s, "list_due_cheques", Json{{"until", kLastDay}}.dump()); }
// With the default 5000 cheques, numbers 4501 to 5000 are pending and those up to 4959 fall due
// before kLastDay: 459 rows, just under the limit.
void BM_ListDueCheques_Bare(benchmark::State& s) {
    run_bare(s, kCheques + "c.status='pending' AND c.due_at<?1 ORDER BY c.due_at, c.id LIMIT 500", {kLastDay});
}
void BM_ListCheques(benchmark::State& s) { run_command(s, "list_cheques", "{}"); }
// The condition is a plain 1, which keeps every cheque. Pending ones sort first because the
// comparison gives 0 for them, earliest due date first; the negated date puts the others newest
// first.
void BM_ListCheques_Bare(benchmark::State& s) {
    run_bare(s,
             kCheques +
                 "1 ORDER BY c.status!='pending', CASE WHEN c.status='pending' THEN c.due_at ELSE -c.due_at "
                 "END, c.id LIMIT 2000",
             {});
}

BENCHMARK(BM_ListTransactions_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTransactions_Month_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDueExpenses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDueExpenses_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDueCheques)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDueCheques_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCheques)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCheques_Bare)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Opened here so that generating the shop is not charged to whichever benchmark runs first.
    large_shop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

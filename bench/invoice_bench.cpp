// Invoices on the ten-year shop: saving, the lists of a month and a year, and the
// detail, each beside the bare SQL it runs. Saving works on a copy of the shop.
//   build/bench/velmora_bench_invoices
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include "commands/dispatcher.hpp"
#include "common/clock.hpp"
#include "large_shop.hpp"

namespace {

using namespace velmora;

using bench::kLastDay;
// Spans in seconds, counted back from kLastDay: 30 days are 2,592,000 and 365 days are 31,536,000.
constexpr std::int64_t kMonth = 30 * 86400;
constexpr std::int64_t kYear = 365 * 86400;

// One fixture shared by all the benchmarks here. Reads go through reader to the original shop and
// saves through writer to the copy, so invoices saved by one benchmark never change the rows
// another one lists.
struct Shops {
    Database original{bench::default_shop()};  // read benchmarks
    Database copy;                             // writing benchmarks
    Dispatcher reader{core_commands()};
    Dispatcher writer{core_commands()};
    std::filesystem::path copy_dir;
    Shops() {
        // The process id keeps two runs at the same time in separate folders. A folder left under
        // the same id has to go first, because copy_file throws when its target already exists.
        copy_dir = std::filesystem::temp_directory_path() / ("velmora-bench-invoices-" + std::to_string(getpid()));
        std::filesystem::remove_all(copy_dir);
        std::filesystem::create_directories(copy_dir);
        std::filesystem::copy_file(original.main_path(), copy_dir / kMainFileName);
        // The copy can be opened only once its file is in place, and writer must be given it after
        // this assignment, not the empty Database the member starts as.
        copy = Database(copy_dir);
        reader.manage(original);
        writer.manage(copy);
    }
    ~Shops() { std::filesystem::remove_all(copy_dir); }
};

// Built on the first call and kept until the program exits; main makes that call so that copying
// the shop is not timed.
Shops& shops() {
    static Shops instance;
    return instance;
}

std::string sale_json() {
    Json items = Json::array();
    // Products 11, 18, 25, 32 and 39, the same five the bare insert uses.
    for (int i = 0; i < 5; ++i)
        items.push_back({{"productId", 11 + i * 7}, {"quantity", 1000 + i * 250}, {"unitPrice", 1000}});
    // 1000 + 1250 + 1500 + 1750 + 2000 thousandths at 1000: 7500, paid in two parts.
    Json input = {{"kind", "sale"},
                  {"at", unix_now() - 60},
                  {"items", items},
                  {"payments", {{{"accountId", 1}, {"amount", 5000}}, {{"accountId", 2}, {"amount", 2500}}}}};
    // A brace list whose elements are all pairs starting with a string becomes a JSON object, so
    // this gives {"input": {...}}.
    return Json{{"input", input}}.dump();
}

std::string purchase_json() {
    // Two lines of 1000 thousandths at 900 each, 1800 in all, from party 5 and with no payments in
    // the request.
    Json input = {{"kind", "purchase"},
                  {"partyId", 5},
                  {"at", unix_now() - 60},
                  {"items",
                   {{{"productId", 21}, {"quantity", 1000}, {"unitPrice", 900}},
                    {{"productId", 22}, {"quantity", 1000}, {"unitPrice", 900}}}}};
    return Json{{"input", input}}.dump();
}

// The request is encoded once by the caller, so building it is not timed. Each successful pass
// adds one more invoice to the copy.
void run_save(benchmark::State& state, const std::string& args) {
    for (auto _ : state) {
        auto answer = shops().writer.call("save_invoice", args);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            // SkipWithError does not leave a range-for loop by itself, so the break is needed.
            break;
        }
    }
}

void BM_SaveInvoice_Sale5Lines2Payments(benchmark::State& state) { run_save(state, sale_json()); }
void BM_SaveInvoice_Purchase2Lines(benchmark::State& state) { run_save(state, purchase_json()); }

// The rows a five-line sale writes, inserted directly in one transaction.
void BM_SaveInvoice_Bare(benchmark::State& state) {
    std::int64_t number = 10'000'000;
    for (auto _ : state) {
        // Opened inside the loop, so the bare figure includes the cost of a connection for each
        // save.
        auto connection = open_active(shops().copy);
        // One commit covers the 13 rows of a sale: the invoice, five items, five stock movements
        // and two receipts.
        db::Transaction transaction(*connection);
        (void)transaction.begin();
        ++number;
        (void)db::execute(*connection,
                          "INSERT INTO invoices(kind, number, party_id, at, items_amount, discount_amount, "
                          "total_amount, note, created_at) VALUES ('sale', ?1, NULL, ?2, 7500, 0, 7500, '', ?2)",
                          {number, kLastDay});
        // Read before the next insert, which would replace the last id; the twelve rows that
        // follow all refer to it.
        std::int64_t invoice = db::last_insert_id(*connection);
        for (int i = 0; i < 5; ++i) {
            std::int64_t product = 11 + i * 7;
            (void)db::execute(*connection,
                              "INSERT INTO invoice_items(invoice_id, product_id, title, unit, quantity, unit_price, "
                              "unit_cost, total_amount, code) VALUES (?1, ?2, 'x', 'عدد', 1000, 1000, 0, 1000, '')",
                              {invoice, product});
            (void)db::execute(*connection,
                              "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) "
                              "VALUES (?1, -1000, 'sale', ?2, ?3)",
                              {product, invoice, kLastDay});
        }
        // Two receipts of 3750 on accounts 1 and 2 make up the 7500. The split differs from
        // sale_json, but the number of rows is the same.
        for (int i = 1; i <= 2; ++i)
            (void)db::execute(*connection,
                              "INSERT INTO transactions(kind, at, amount, account_id, invoice_id, created_at) "
                              "VALUES ('receipt', ?1, 3750, ?2, ?3, ?1)",
                              {kLastDay, std::int64_t{i}, invoice});
        (void)transaction.commit();
    }
}

void run_list(benchmark::State& state, std::int64_t span) {
    const std::string args = Json{{"kind", "sale"}, {"from", kLastDay - span}, {"to", kLastDay}}.dump();
    const std::string text = bench::run_command(state, shops().reader, "list_invoices", args);
    // An empty text means there is no answer to count, and parsing it would throw.
    if (!text.empty()) state.counters["rows"] = static_cast<double>(Json::parse(text).size());
}

void BM_ListInvoices_Month(benchmark::State& state) { run_list(state, kMonth); }
void BM_ListInvoices_Year(benchmark::State& state) { run_list(state, kYear); }

// The range includes its start and leaves out its end, so an invoice at exactly kLastDay is not
// listed. The null bound to ?2 switches the party filter off, and at most 2000 rows come back,
// whatever the span.
void run_bare_list(benchmark::State& state, std::int64_t span) {
    // Opened before the loop, so only preparing, binding and stepping the statement are timed.
    auto connection = open_active(shops().original);
    for (auto _ : state) {
        auto stmt = connection->prepare(
            "SELECT i.id, i.kind, i.number, i.at, i.party_id, (SELECT name FROM parties p WHERE p.id=i.party_id), "
            "i.items_amount, i.discount_amount, i.total_amount, "
            "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.invoice_id=i.id), 0), i.status, i.note, "
            "(SELECT COUNT(*) FROM invoice_items x WHERE x.invoice_id=i.id), "
            "COALESCE((SELECT group_concat(title, '، ') FROM (SELECT title FROM invoice_items x WHERE "
            "x.invoice_id=i.id ORDER BY x.id LIMIT 3)), ''), "
            "COALESCE((SELECT group_concat(title || ' ' || code, ' ') FROM invoice_items x WHERE x.invoice_id=i.id), "
            "'') FROM invoices i WHERE (?1 IS NULL OR i.kind=?1) AND (?2 IS NULL OR i.party_id=?2) AND i.at>=?3 AND "
            "i.at<?4 ORDER BY i.at DESC, i.id DESC LIMIT 2000");
        (void)stmt->bind_all({std::string_view("sale"), db::Statement::Null{}, kLastDay - span, kLastDay});
        while (stmt->step().value())
            for (int c = 0; c < 15; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt->raw(), c));
    }
}

void BM_ListInvoices_Month_Bare(benchmark::State& state) { run_bare_list(state, kMonth); }
void BM_ListInvoices_Year_Bare(benchmark::State& state) { run_bare_list(state, kYear); }

void BM_GetInvoice(benchmark::State& state) {
    for (auto _ : state) {
        auto answer = shops().reader.call("get_invoice", R"({"id":123457})");
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            break;
        }
    }
}

// Four statements on one open connection stand for the detail: the invoice, its party's contact
// details, its lines and its payments. The id is the one BM_GetInvoice asks for, so both figures
// concern the same invoice.
void BM_GetInvoice_Bare(benchmark::State& state) {
    auto connection = open_active(shops().original);
    for (auto _ : state) {
        for (const char* sql :
             {"SELECT * FROM invoices WHERE id=123457",
              "SELECT phone, address FROM parties WHERE id=(SELECT party_id FROM invoices WHERE id=123457)",
              "SELECT id, product_id, title, unit, quantity, unit_price, total_amount, code FROM "
              "invoice_items WHERE invoice_id=123457 ORDER BY id",
              "SELECT t.id, t.account_id, a.name, t.amount FROM transactions t JOIN accounts a ON "
              "a.id=t.account_id WHERE t.invoice_id=123457 ORDER BY t.id"}) {
            // Prepared afresh on each pass, so compiling the SQL is part of the figure.
            auto stmt = connection->prepare(sql);
            while (stmt->step().value()) benchmark::DoNotOptimize(sqlite3_column_int64(stmt->raw(), 0));
        }
    }
}

// Three repetitions, of which only the aggregates such as mean and median are printed, because
// commit times vary from run to run.
BENCHMARK(BM_SaveInvoice_Sale5Lines2Payments)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_SaveInvoice_Bare)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
// A fixed count, so a run adds 20 purchases to the copy however fast they are.
BENCHMARK(BM_SaveInvoice_Purchase2Lines)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ListInvoices_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInvoices_Month_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInvoices_Year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInvoices_Year_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInvoice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetInvoice_Bare)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Copies the shop before any benchmark starts; otherwise the first one to call shops() would
    // carry that time.
    shops();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

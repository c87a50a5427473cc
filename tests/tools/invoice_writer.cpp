// Saves invoices into a data folder in an endless loop, for the crash test that
// kills it at random moments. Prints "ready" once its first invoice is saved.
#include <cstdio>
#include <cstdlib>

#include "common/clock.hpp"
#include "database/database.hpp"
#include "ledger/invoices.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    velmora::Database database{std::filesystem::path(argv[1])};
    bool announced = false;
    for (std::int64_t round = 0;; ++round) {
        auto connection = velmora::open_active(database);
        if (!connection) return 3;
        velmora::ledger::InvoiceInput input;
        input.at = velmora::unix_now() - 60;
        if (round % 3 == 2) {
            input.kind = "purchase";
            input.party_id = 1;
            input.items = {{1, "", 2000, 700}, {std::nullopt, "حمل", 1000, 50}};
            input.payments = {{1, 100}};
        } else {
            input.kind = "sale";
            input.items = {{1, "", 1500, 1000}, {2, "", 1000, 300}, {std::nullopt, "بسته‌بندی", 1000, 20}};
            input.payments = {{1, 1000}, {2, 820}};  // 1500 + 300 + 20 in full
        }
        auto saved = velmora::ledger::store_invoice(*connection, input, velmora::unix_now());
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 4;
        }
        if (!announced) {
            std::printf("ready\n");
            std::fflush(stdout);
            announced = true;
        }
        if (round % 7 == 6) (void)velmora::ledger::void_invoice(*connection, *saved - 2, velmora::unix_now());
    }
}

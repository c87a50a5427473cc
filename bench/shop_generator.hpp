// Builds a large, busy shop for benchmarks: years of trade written with bulk SQL
// in one transaction, consistent with the ledger's rules (invoice totals are the
// sums of their lines, counted products move stock, payments and cheque clearings
// are money rows of their invoice or cheque). The benchmarks run on it and a test
// checks its books.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace velmora::bench {

// The last day of the generated trade (Unix time): the ranges the benchmarks ask
// for end here.
inline constexpr std::int64_t kLastDay = 1'765'000'000;

struct ShopSize {
    std::int64_t products = 3000;
    std::int64_t parties = 2000;
    std::int64_t invoices = 150000;
    std::int64_t lines_per_invoice = 3;
    std::int64_t money_rows = 300000;
    std::int64_t cheques = 5000;
    std::int64_t years = 10;
};

// A year of trade of a small shop: quick to make, for tests.
inline constexpr ShopSize kYearOfSmallShop{.products = 40,
                                           .parties = 30,
                                           .invoices = 900,
                                           .lines_per_invoice = 2,
                                           .money_rows = 500,
                                           .cheques = 60,
                                           .years = 1};

// Prepares a new database at `path` (which must not exist) and fills it.
Status generate_shop(const std::filesystem::path& path, const ShopSize& size);

// The data folder of a generated shop of this size (its velmora.db), kept under
// `folder` and built on first use.
Result<std::filesystem::path> cached_shop(const std::filesystem::path& folder, const ShopSize& size);

}  // namespace velmora::bench

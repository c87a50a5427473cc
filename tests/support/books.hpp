// The rules of the books (src/ledger/ledger.hpp) checked on a whole shop: every
// one that can be read back from the rows, with a precise text per fault.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "database/sqlite.hpp"

namespace velmora::testing {

// Every fault found, as "rule N: table id: what, found X, expected Y"; empty when
// the books are kept. At most a few faults per kind are spelt out, then counted.
std::vector<std::string> check_books(db::Connection& connection);

// True when the file holds a shop: every table of the books, fully migrated.
bool is_shop(const std::filesystem::path& path);

// Runs check_books on the shop at `path` and fails the current test once per
// fault; a file that is not a shop is left alone.
void expect_books_kept(const std::filesystem::path& path);

}  // namespace velmora::testing

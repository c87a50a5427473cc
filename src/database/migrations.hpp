// The schema: six numbered migrations compiled into the program, and the steps
// that prepare a database file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora {

struct Migration {
    std::uint64_t version;
    std::string_view sql;
};

// Versions 1..6 in order.
std::span<const Migration> migrations();

// Applies every migration not yet recorded, each in its own transaction; stops at
// the first failure.
Status run_migrations(db::Connection& connection);

// Opens (creating when missing), switches to write-ahead logging, migrates and
// seeds the default settings rows.
Status init_database(const std::filesystem::path& path);

std::string migration_commit_error(std::uint64_t version, std::string_view cause);

}  // namespace velmora

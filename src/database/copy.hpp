// Whole copies of a database file: a compacted copy into a new private file, and
// the online copy of one database over another that stays open meanwhile.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora {

// The temporary name of a copy in progress is the target's name, this marker,
// the process id, "-" and a counter.
inline constexpr std::string_view kPartialMarker = ".partial-";

// Writes a compacted copy of the connection's database as `target` under a
// temporary name, flushed and then renamed, so the final name only ever holds a
// whole copy; an existing `target` is never replaced. The copy is readable and
// writable by its owner only (0600), whatever the process's umask. Error: the
// cause text.
Status vacuum_into_new_file(db::Connection& connection, const std::filesystem::path& target);

// Copies the whole `from` database over `into` with SQLite's online backup, 64
// pages a step and a short pause between steps. Other connections to `into`
// keep reading its last committed state until the copy commits at once; a copy
// that fails or is cut short leaves `into` as it was. A copy that finds the
// files busy for longer than `busy_limit` without progress gives up.
struct OnlineCopyError {
    bool started = false;  // false: the copy could not be set up
    std::string cause;
};
std::expected<void, OnlineCopyError> online_copy(db::Connection& from, db::Connection& into,
                                                 std::chrono::milliseconds busy_limit = std::chrono::seconds(60));

}  // namespace velmora

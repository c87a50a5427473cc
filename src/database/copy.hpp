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

// The cause a copy gives when its final name is taken (SQLite's own wording).
inline constexpr std::string_view kOutputFileExists = "output file already exists";

// A temporary name beside `target` (kPartialMarker, process id, counter) that no
// other copy in this or any other process uses at the same time.
std::filesystem::path partial_path(const std::filesystem::path& target);

// Creates a new empty file readable and writable by its owner only (0600),
// whatever the umask; an existing file is an error. Error: the system's text.
Status create_private_file(const std::filesystem::path& path);

// Writes a compacted copy of the connection's database as `target` under a
// temporary name, flushed and then renamed, so the final name only ever holds a
// whole copy; an existing `target` is never replaced. The copy is readable and
// writable by its owner only (0600), whatever the process's umask. Error: the
// cause text.
Status vacuum_into_new_file(db::Connection& connection, const std::filesystem::path& target);

// Copies a database file as it lies, byte for byte, into `target`, an empty
// file the caller made, once its size is the one its header gives (the page
// size times the page count, with the count marked current): a file that is
// cut short, padded or sparse is refused before anything is copied. Nothing
// is opened, locked or written beside `source`.
enum class FileCopyFault {
    Unreadable,   // the source cannot be opened or read
    WrongSize,    // its size is not the one its header gives
    WriteFailed,  // the target cannot be written
};
struct FileCopyError {
    FileCopyFault fault;
    std::string cause;  // the system's text, for Unreadable and WriteFailed
};
std::expected<void, FileCopyError> copy_database_file(const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

// Copies the whole `from` database over `into` with SQLite's online backup, 64
// pages a step. Other connections to `into` keep reading its last committed
// state until the copy commits at once; a copy that fails or is cut short
// leaves `into` as it was. A step that finds a file busy is tried again after a
// short pause; a copy that finds the files busy for longer than `busy_limit`
// without progress gives up. Paced, it also pauses after every step, so that
// others may write to `from` meanwhile; a copy from a file nobody else uses
// need not wait.
struct OnlineCopyError {
    bool started = false;  // false: the copy could not be set up
    std::string cause;
};
enum class CopyPace { Paced, Unpaced };
std::expected<void, OnlineCopyError> online_copy(db::Connection& from, db::Connection& into,
                                                 std::chrono::milliseconds busy_limit = std::chrono::seconds(60),
                                                 CopyPace pace = CopyPace::Paced);

}  // namespace velmora

// Whole-file copies of a database: VACUUM INTO a private temporary file that is
// flushed and renamed into place, and the paced online copy over a live file.
#include "database/copy.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Flushes a file or folder to the disk; errors are the system's text.
Status sync_path(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return fail(std::generic_category().message(errno));
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0 && !(directory && (saved == EINVAL || saved == EROFS)))
        return fail(std::generic_category().message(saved));
    return {};
}

// Moves `from` to `to` unless `to` exists. Error: the system's text, or SQLite's
// wording for a name that is taken.
Status rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return fail(std::string(kOutputFileExists));
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(std::generic_category().message(errno));
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return fail(std::string(kOutputFileExists));
    struct stat info{};
    if (::lstat(to.c_str(), &info) == 0) return fail(std::string(kOutputFileExists));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::generic_category().message(errno));
    return {};
}

}  // namespace

fs::path partial_path(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    return target.parent_path() /
           fmt::format("{}{}{}-{}", target.filename().string(), kPartialMarker, ::getpid(), counter++);
}

Status create_private_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return fail(std::generic_category().message(errno));
    // The umask may have taken bits away from the mode asked for.
    int rc = ::fchmod(fd, S_IRUSR | S_IWUSR);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(std::generic_category().message(saved));
    return {};
}

Status vacuum_into_new_file(db::Connection& connection, const fs::path& target) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return fail(std::string(kOutputFileExists));
    // An absolute name is never read as a "file:" address by SQLite.
    const fs::path temporary = partial_path(fs::absolute(target, error));
    if (error) return fail(error.message());
    fs::remove(temporary, error);
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    const std::string temporary_text = temporary.string();
    auto copied = [&]() -> Status {
        // Private from its first byte on: SQLite would create the file readable
        // by everyone the umask allows. VACUUM INTO writes into an empty file
        // that is already there.
        VCHECK(create_private_file(temporary));
        VTRY(db::Statement stmt, connection.prepare("VACUUM INTO ?1"));
        VCHECK(stmt.bind_all({std::string_view(temporary_text)}));
        VTRY(bool row, stmt.step());
        (void)row;
        return {};
    }();
    if (!copied) {
        cleanup();
        return copied;
    }
    if (auto synced = sync_path(temporary, false); !synced) {
        cleanup();
        return synced;
    }
    if (auto moved = rename_no_replace(temporary, target); !moved) {
        cleanup();
        return moved;
    }
    (void)sync_path(target.parent_path(), true);
    return {};
}

std::expected<void, OnlineCopyError> online_copy(db::Connection& from, db::Connection& into,
                                                 std::chrono::milliseconds busy_limit, CopyPace pace) {
    auto started = db::OnlineBackup::start(from, into);
    if (!started) return std::unexpected(OnlineCopyError{false, std::move(started.error())});
    db::OnlineBackup copy = std::move(*started);
    constexpr auto kPause = std::chrono::milliseconds(10);
    auto busy_since = std::chrono::steady_clock::time_point{};
    for (;;) {
        const auto step = copy.step(64);
        if (step == db::OnlineBackup::Step::Done || step == db::OnlineBackup::Step::Failed) break;
        if (step == db::OnlineBackup::Step::More) {
            busy_since = {};
            if (pace == CopyPace::Unpaced) continue;
        } else {
            const auto now = std::chrono::steady_clock::now();
            if (busy_since == std::chrono::steady_clock::time_point{}) busy_since = now;
            if (now - busy_since > busy_limit) break;
        }
        std::this_thread::sleep_for(kPause);
    }
    if (auto finished = copy.finish(); !finished)
        return std::unexpected(OnlineCopyError{true, std::move(finished.error())});
    return {};
}

}  // namespace velmora

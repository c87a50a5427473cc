// Whole-file copies of a database: VACUUM INTO a private temporary file that is
// flushed and renamed into place, and the paced online copy over a live file.
#include "database/copy.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

// The bytes of a database file's header this copy reads.
constexpr std::size_t kHeaderSize = 100;

std::uint32_t big_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The size the header gives the file: its page size times its page count;
// none when either is not one SQLite writes or the count is not current.
std::optional<std::uint64_t> size_from_header(const unsigned char* header) {
    std::uint32_t page_size = big_endian(header + 16, 2);
    if (page_size == 1) page_size = 65536;
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return std::nullopt;
    const std::uint32_t pages = big_endian(header + 28, 4);
    // The count is current only while the change counter equals the version it was written for.
    if (pages == 0 || big_endian(header + 24, 4) != big_endian(header + 92, 4)) return std::nullopt;
    return std::uint64_t{page_size} * pages;
}

// Reads or writes the whole buffer, retrying interrupted and short calls.
bool read_fully(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool write_fully(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A file descriptor closed when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<void, FileCopyError> copy_database_file(const fs::path& source, const fs::path& target) {
    const auto system_error = [](FileCopyFault fault) {
        return std::unexpected(FileCopyError{fault, std::generic_category().message(errno)});
    };
    Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.fd < 0) return system_error(FileCopyFault::Unreadable);
    struct stat info{};
    if (::fstat(from.fd, &info) != 0) return system_error(FileCopyFault::Unreadable);
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileCopyError{FileCopyFault::WrongSize, {}});
    unsigned char header[kHeaderSize];
    if (info.st_size < static_cast<off_t>(kHeaderSize) || !read_fully(from.fd, header, kHeaderSize))
        return std::unexpected(FileCopyError{FileCopyFault::WrongSize, {}});
    const std::optional<std::uint64_t> size = size_from_header(header);
    if (!size || *size != static_cast<std::uint64_t>(info.st_size))
        return std::unexpected(FileCopyError{FileCopyFault::WrongSize, {}});

    Descriptor into(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (into.fd < 0) return system_error(FileCopyFault::WriteFailed);
    if (!write_fully(into.fd, header, kHeaderSize)) return system_error(FileCopyFault::WriteFailed);
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    std::uint64_t left = *size - kHeaderSize;
    while (left > 0) {
        const std::size_t chunk = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        // A file that shrinks while it is read is no longer the one measured.
        if (!read_fully(from.fd, buffer.data(), chunk))
            return std::unexpected(FileCopyError{FileCopyFault::WrongSize, {}});
        if (!write_fully(into.fd, buffer.data(), chunk)) return system_error(FileCopyFault::WriteFailed);
        left -= chunk;
    }
    return {};
}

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

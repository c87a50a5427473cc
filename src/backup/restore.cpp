// Restore of a backup over velmora.db: the first checks on the picked file, a
// private working copy of its bytes beside the live file where the backup is
// migrated and checked whole and takes the history row, the safety copy, and
// the one copy of the finished working copy over the live file. The picked file
// is only ever read as bytes: SQLite never opens it.
#include "backup/restore.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "backup/daily.hpp"
#include "backup/restore_checks.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"
#include "ledger/ledger.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr std::string_view kReadFailed = "خواندن نسخه پشتیبان ناموفق بود";
constexpr std::string_view kPrepareFailed = "آمادهسازی بازیابی ناموفق بود";
constexpr std::string_view kUnknownParts = "نسخه پشتیبان اجزای ناشناخته دارد و قابل بازیابی نیست";
constexpr std::string_view kDamaged = "نسخه پشتیبان آسیب دیده است و قابل بازیابی نیست";

// Settings of velmora.db that describe this computer rather than the shop's
// books: where its backups go, how its last daily backup failed, and the state
// of its sample shop. A restore keeps them as they were; everything else comes
// from the backup.
constexpr std::string_view kComputerSettings[] = {kBackupDestinationKey, kAutoBackupFailureKey, kSampleOpenKey,
                                                  kWelcomeDoneKey};

// Header fields the program never sets: SQLite's own defaults, which a restore
// writes back whatever the backup held.
constexpr std::string_view kOwnHeaderFields = "PRAGMA user_version = 0; PRAGMA application_id = 0;";
constexpr std::int64_t kOwnAutoVacuum = 0;

// Safety copies made within one second are told apart by a number; past this
// many the name is given up.
constexpr int kSafetyNameTries = 100;

// The first 16 bytes of the file, read whole; none when it cannot be.
std::optional<std::string> read_header(const fs::path& source) {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string header(16, '\0');
    std::size_t done = 0;
    while (done < header.size()) {
        ssize_t got = ::read(fd, header.data() + done, header.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done < header.size()) return std::nullopt;
    return header;
}

Result<std::int64_t> read_schema_version(db::Connection& connection) {
    return db::query_int64(connection, "SELECT MAX(version) FROM schema_migrations");
}

// The text a pragma answers in its first row.
Result<std::string> text_pragma(db::Connection& connection, std::string_view sql) {
    VTRY(db::Statement stmt, connection.prepare(sql));
    VTRY(bool row, stmt.step());
    if (!row) return fail(std::string(db::kNoRows));
    return stmt.get_text(0);
}

// "ok", or the first problem SQLite's integrity check finds.
Result<std::string> integrity_of(db::Connection& connection) {
    return text_pragma(connection, "PRAGMA integrity_check(1)");
}

void remove_with_companions(const fs::path& path) {
    for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::path file = path;
        file += std::string(suffix);
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

// A private file beside velmora.db that receives the backup's pages, is
// migrated and checked there, and takes the history row. It goes, with the
// files SQLite keeps beside it, when the restore ends, however it ends.
class WorkingCopy {
public:
    explicit WorkingCopy(const Database& main) : path_(partial_path(main.main_path())) {}
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;
    ~WorkingCopy() {
        connection.close();
        remove_with_companions(path_);
    }
    const fs::path& path() const { return path_; }

    db::Connection connection;

private:
    fs::path path_;
};

// Copies the backup's bytes into the working copy and opens it there.
Status fill_working_copy(WorkingCopy& work, const fs::path& source) {
    if (auto created = create_private_file(work.path()); !created)
        return fail(format_error_text(kPrepareFailed, created.error()));
    if (auto copied = copy_database_file(source, work.path()); !copied) {
        switch (copied.error().fault) {
            case FileCopyFault::Unreadable: return fail("فایل انتخابی قابل خواندن نیست");
            case FileCopyFault::WrongSize: return fail(std::string(kDamaged));
            case FileCopyFault::WriteFailed: return fail(format_error_text(kPrepareFailed, copied.error().cause));
        }
    }
    auto opened = db::open_raw(work.path().native());
    if (!opened) return fail(format_error_text("باز کردن نسخه پشتیبان ناموفق بود", opened.error()));
    work.connection = std::move(*opened);
    // Only this restore uses the file, and a crash throws it away: its journal
    // stays in memory and nothing waits for the disk. (A backup of a file in
    // write-ahead-log mode leaves that mode here.)
    constexpr std::string_view kPrivateFile =
        "PRAGMA foreign_keys = ON; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;";
    if (auto set = work.connection.execute_batch(kPrivateFile); !set)
        return fail(format_error_text(kReadFailed, set.error()));
    return {};
}

// Brings the working copy to the form of the live file and to the current
// schema: without SQLite's statistics (the program never makes them), in the
// live file's text encoding and page size, then migrated.
Status prepare_working_copy(WorkingCopy& work, std::int64_t live_page_size) {
    db::Connection& connection = work.connection;
    if (auto dropped =
            connection.execute_batch("DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4;");
        !dropped)
        return fail(format_error_text(kPrepareFailed, dropped.error()));
    auto encoding = text_pragma(connection, "PRAGMA encoding");
    if (!encoding) return fail(format_error_text(kReadFailed, encoding.error()));
    if (*encoding != "UTF-8") return fail(std::string(kUnknownParts));
    auto page_size = db::query_int64(connection, "PRAGMA page_size");
    if (!page_size) return fail(format_error_text(kReadFailed, page_size.error()));
    // The online copy into the live file (in write-ahead-log mode) needs pages of
    // its size; a backup from an older SQLite may have others.
    auto auto_vacuum = db::query_int64(connection, "PRAGMA auto_vacuum");
    if (!auto_vacuum) return fail(format_error_text(kReadFailed, auto_vacuum.error()));
    if (*page_size != live_page_size || *auto_vacuum != kOwnAutoVacuum) {
        if (auto rebuilt = connection.execute_batch(
                fmt::format("PRAGMA page_size = {}; PRAGMA auto_vacuum = {}; VACUUM;", live_page_size, kOwnAutoVacuum));
            !rebuilt)
            return fail(format_error_text(kPrepareFailed, rebuilt.error()));
    }
    if (auto set = connection.execute_batch(kOwnHeaderFields); !set)
        return fail(format_error_text(kPrepareFailed, set.error()));
    return run_migrations(connection);
}

// The migrated working copy against the migrations' own schema (`reference`),
// the core's values and the sums the lists add. The integrity check reads every
// page; it runs on a connection of its own while this thread compares the
// schema and the values. That connection may write, as SQLite checks CHECK
// constraints only there; it writes nothing.
Status check_working_copy(WorkingCopy& work, const std::set<SchemaObject>& reference) {
    auto integrity = std::async(std::launch::async, [path = work.path()]() -> Result<std::string> {
        VTRY(db::Connection checker, db::open_raw(path.native()));
        return integrity_of(checker);
    });
    auto same_schema = [&]() -> Result<bool> {
        VTRY(auto found, schema_objects(work.connection));
        return found == reference;
    }();
    Result<std::optional<BadValue>> bad = std::optional<BadValue>{};
    if (same_schema && *same_schema) bad = first_bad_value(work.connection);

    auto whole = integrity.get();
    if (!whole) return fail(format_error_text(kReadFailed, whole.error()));
    // A value the rules name is named, also where SQLite's own check found a
    // constraint broken; any other fault of the file is damage, named as such
    // before anything else read from it.
    const bool named = same_schema && *same_schema && bad && *bad;
    if (*whole != "ok" && !named) return fail(std::string(kDamaged));
    if (!same_schema) return fail(format_error_text(kReadFailed, same_schema.error()));
    if (!*same_schema) return fail(std::string(kUnknownParts));
    if (!bad) return fail(format_error_text(kReadFailed, bad.error()));
    if (*bad) {
        const BadValue& value = **bad;
        return fail(fmt::format("نسخه پشتیبان مقدار نادرستی دارد و قابل بازیابی نیست: جدول {}، ردیف {}، ستون {}",
                                value.table, value.row ? std::to_string(*value.row) : std::string("-"), value.column));
    }
    auto sum = first_bad_sum(work.connection);
    if (!sum) return fail(format_error_text(kReadFailed, sum.error()));
    if (*sum)
        return fail(fmt::format("نسخه پشتیبان جمعی بیش از اندازه دارد و قابل بازیابی نیست: جدول {}، ردیف {}",
                                (*sum)->table, (*sum)->row));
    return {};
}

// Writes this computer's settings, as velmora.db holds them now, into the
// working copy; a key velmora.db does not hold leaves the copy without it.
Status keep_computer_settings(const Database& main, db::Connection& work) {
    std::vector<std::pair<std::string_view, std::optional<std::string>>> kept;
    {
        VTRY(db::Connection live, open_active(main));
        for (std::string_view key : kComputerSettings) {
            VTRY(std::optional<std::string> value, get_setting(live, key));
            kept.emplace_back(key, std::move(value));
        }
    }
    db::Transaction transaction(work);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kPrepareFailed, begun.error()));
    for (const auto& [key, value] : kept) {
        if (value) {
            VCHECK(set_setting(work, key, *value));
        } else if (auto removed = db::execute(work, "DELETE FROM quorva_settings WHERE key=?1", {key}); !removed) {
            return fail(format_error_text(kPrepareFailed, removed.error()));
        }
    }
    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text(kPrepareFailed, committed.error()));
    return {};
}

// A compacted copy of the live file in `backups`, named by the second; a name
// already taken in that second gets "-2", "-3" and so on.
Result<fs::path> write_safety_copy(const Database& main, const fs::path& backups, std::int64_t now) {
    constexpr std::string_view kFailed = "ساخت نسخه پشتیبان ایمنی ناموفق بود";
    VTRY(db::Connection live, open_active(main));
    const std::string stamp = format_backup_timestamp(now);
    for (int attempt = 1;; ++attempt) {
        fs::path path = backups / (attempt == 1 ? fmt::format("before-restore-{}.db", stamp)
                                                : fmt::format("before-restore-{}-{}.db", stamp, attempt));
        auto copied = vacuum_into_new_file(live, path);
        if (copied) return path;
        if (copied.error() != kOutputFileExists || attempt == kSafetyNameTries)
            return fail(format_error_text(kFailed, copied.error()));
    }
}

}  // namespace

void remove_abandoned_working_copies(const fs::path& data_dir) {
    const std::string prefix = std::string(kMainFileName) + std::string(kPartialMarker);
    std::vector<fs::path> abandoned;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_dir, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-' || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        abandoned.push_back(entry.path());
    }
    for (const fs::path& path : abandoned) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

Result<BackupOutcome> restore_worker(const Database& database, const fs::path& source, std::int64_t now) {
    // Every step addresses velmora.db, whatever the sample flag does meanwhile.
    const Database main = database.main_only();

    auto header = read_header(source);
    if (!header) return fail("فایل انتخابی قابل خواندن نیست");
    if (*header != kSqliteHeader) return fail("فایل انتخابی یک پایگاه داده معتبر نیست");

    // Everything that can fail happens on the working copy; velmora.db is only
    // read until the last step copies the finished working copy over it.
    WorkingCopy work(main);
    VCHECK(fill_working_copy(work, source));
    db::Connection& backup = work.connection;

    auto tables = db::query_int64(backup,
                                  "SELECT COUNT(*) FROM sqlite_master WHERE type='table' "
                                  "AND name IN ('quorva_settings','backup_history','schema_migrations')");
    if (!tables) return fail(format_error_text(kReadFailed, tables.error()));
    if (*tables < 3) return fail("این فایل نسخه پشتیبان این برنامه نیست");
    auto backup_version = read_schema_version(backup);
    if (!backup_version) return fail(format_error_text(kReadFailed, backup_version.error()));

    std::int64_t live_version = 0;
    std::int64_t live_page_size = 0;
    {
        VTRY(db::Connection live, open_active(main));
        VTRY(live_version, read_schema_version(live));
        VTRY(live_page_size, db::query_int64(live, "PRAGMA page_size"));
    }
    if (*backup_version > live_version) return fail("نسخه پشتیبان از این نسخه برنامه جدیدتر است");

    // A trigger or view would run its own code once statements run on the
    // copy; anything the migrations never make has no place in a backup.
    // The migrations' own schema, made once in memory for both comparisons.
    auto reference = reference_schema();
    if (!reference) return fail(format_error_text(kReadFailed, reference.error()));
    auto own_only = holds_only_own_objects(backup, *reference);
    if (!own_only) return fail(format_error_text(kReadFailed, own_only.error()));
    if (!*own_only) return fail(std::string(kUnknownParts));

    VCHECK(prepare_working_copy(work, live_page_size));
    VCHECK(check_working_copy(work, *reference));
    VCHECK(keep_computer_settings(main, work.connection));

    const fs::path backups = main.data_dir / kBackupsFolderName;
    if (const std::error_code error = make_backup_folder(backups))
        return fail(format_error_text("ساخت پوشه پشتیبان ایمنی ناموفق بود", error.message()));
    VTRY(const fs::path safety, write_safety_copy(main, backups, now));

    const std::string message = fmt::format("اطلاعات از نسخه پشتیبان بازیابی شد؛ نسخه ایمنی: {}", path_text(safety));
    const std::string source_text = path_text(source);
    VCHECK(record_backup_history(work.connection, source_text, now, message));

    // The one change to velmora.db: it holds its old content until the copy
    // commits, and the working copy's whole content from then on.
    {
        VTRY(db::Connection live, open_active(main));
        auto copied = online_copy(work.connection, live, std::chrono::seconds(60), CopyPace::Unpaced);
        ledger::forget_known_turnovers();  // the books are another shop's now
        if (!copied) {
            const std::string_view sentence =
                copied.error().started ? "بازیابی نسخه پشتیبان ناموفق بود" : kPrepareFailed;
            return fail(format_error_text(sentence, copied.error().cause));
        }
    }
    return BackupOutcome{true, message, source_text};
}

}  // namespace velmora

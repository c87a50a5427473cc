#include "commands/backup.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/rows.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAutomaticMessage = "پشتیبانگیری خودکار روزانه با موفقیت انجام شد";
constexpr std::string_view kManualMessage = "نسخه پشتیبان با موفقیت ساخته شد";
constexpr std::string_view kAutomaticFailed = "پشتیبانگیری خودکار روزانه ناموفق بود";
constexpr std::string_view kPartialMarker = ".partial-";
constexpr std::int64_t kStalePartialAge = 86400;  // a copy in progress never takes a day

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Flushes a file or folder to the disk; errors are the system's text.
Status sync_path(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0 && !(directory && (saved == EINVAL || saved == EROFS))) return fail(std::strerror(saved));
    return {};
}

// Moves `from` to `to` unless `to` exists. Error: the system's text, or SQLite's
// wording for a name that is taken.
Status rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return fail("output file already exists");
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(std::strerror(errno));
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return fail("output file already exists");
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return fail("output file already exists");
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
    return {};
}

// Creates the folder and its parents; a folder already there is fine, anything
// else under its name is not.
std::error_code make_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error && !fs::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    return error;
}

// A temporary name beside `target` that no other copy in this or any other
// process uses at the same time.
fs::path partial_path(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    return target.parent_path() /
           fmt::format("{}{}{}-{}", target.filename().string(), kPartialMarker, ::getpid(), counter++);
}

}  // namespace

Status vacuum_into_new_file(db::Connection& connection, const fs::path& target) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return fail("output file already exists");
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
                                                 std::chrono::milliseconds busy_limit) {
    sqlite3_backup* copy = sqlite3_backup_init(into.handle(), "main", from.handle(), "main");
    if (copy == nullptr) {
        int code = sqlite3_errcode(into.handle());
        return std::unexpected(OnlineCopyError{false, db::sqlite_cause(into.handle(), code)});
    }
    constexpr auto kPause = std::chrono::milliseconds(10);
    auto busy_since = std::chrono::steady_clock::time_point{};
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(copy, 64);
        if (rc == SQLITE_DONE) break;
        const int primary = rc & 0xFF;
        if (primary == SQLITE_OK) {
            busy_since = {};
        } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            const auto now = std::chrono::steady_clock::now();
            if (busy_since == std::chrono::steady_clock::time_point{}) busy_since = now;
            if (now - busy_since > busy_limit) break;
        } else {
            break;
        }
        std::this_thread::sleep_for(kPause);
    }
    sqlite3_backup_finish(copy);
    if (rc == SQLITE_DONE) return {};
    std::string cause = db::sqlite_cause(into.handle(), rc);
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) cause = sqlite3_errstr(rc);
    return std::unexpected(OnlineCopyError{true, std::move(cause)});
}

Json BackupOutcome::to_json() const {
    Json json = Json::object();
    json["success"] = success;
    json["message"] = message;
    json["destination"] = destination;
    return json;
}

std::string format_backup_timestamp(std::int64_t unix_seconds) {
    const std::int64_t days = floor_div(unix_seconds, 86400);
    const std::int64_t seconds = unix_seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    const std::string year_text = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
    return fmt::format("{}-{:02}-{:02}_{:02}-{:02}-{:02}", year_text, month, day, seconds / 3600, seconds / 60 % 60,
                       seconds % 60);
}

bool is_backup_file_name(std::string_view name) {
    constexpr std::string_view prefix = "velmora-";
    constexpr std::string_view shape = "0000-00-00_00-00-00";
    if (name.size() != prefix.size() + shape.size() + 3) return false;
    if (!name.starts_with(prefix) || !name.ends_with(".db")) return false;
    std::string_view stamp = name.substr(prefix.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' ? !is_digit(stamp[i]) : stamp[i] != shape[i]) return false;
    }
    return true;
}

std::string path_text(const fs::path& path) {
    const std::string& bytes = path.native();
    if (valid_utf8(bytes)) return bytes;
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            text.append("\xEF\xBF\xBD");
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

Result<std::string> resolve_backup_destination(const Database& database, const DocumentsFolder& documents) {
    VTRY(db::Connection connection, open_connection(database.main_path()));
    auto stored = [&]() -> Result<std::string> {
        VTRY(db::Statement stmt,
             connection.prepare("SELECT value FROM quorva_settings WHERE key='backup_destination'"));
        VTRY(bool row, stmt.step());
        if (!row) return std::string();
        return stmt.get_text(0);
    }();
    if (!stored) return fail(stored.error());
    if (!trim(*stored).empty()) return *stored;
    std::optional<fs::path> folder = documents ? documents() : std::nullopt;
    if (!folder || folder->empty()) return std::string();
    return path_text(*folder / kDefaultBackupFolderName);
}

Status record_backup_history(const Database& database, std::string_view destination, std::int64_t created_at,
                             std::string_view message) {
    VTRY(db::Connection connection, open_connection(database.main_path()));
    auto written = db::execute(connection,
                               "INSERT INTO backup_history(destination,created_at,success,message) VALUES (?1,?2,1,?3)",
                               {destination, created_at, message});
    if (!written) return fail(format_error_text("ثبت سابقه پشتیبان ناموفق بود", written.error()));
    return {};
}

void prune_backups(const fs::path& folder, std::string_view written, std::size_t keep) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    std::vector<std::string> names;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().native();
        if (!valid_utf8(name)) continue;
        if (is_backup_file_name(name)) {
            if (name != written) names.push_back(name);
            continue;
        }
        // A copy cut short (the process was killed) leaves its temporary file;
        // one a day old belongs to no copy still running.
        const auto marker = name.find(kPartialMarker);
        if (marker != std::string::npos && is_backup_file_name(name.substr(0, marker))) {
            std::error_code ignored;
            auto written_at = fs::last_write_time(it->path(), ignored);
            if (!ignored && now - written_at > std::chrono::seconds(kStalePartialAge)) fs::remove(it->path(), ignored);
        }
    }
    std::sort(names.begin(), names.end());
    // The copy just written counts as one of the kept files, whatever its name sorts as.
    const std::size_t others = keep > 0 ? keep - 1 : 0;
    if (names.size() <= others) return;
    // Only files are deleted: a folder that happens to carry such a name counts
    // but stays, as does any file that will not go.
    for (std::size_t i = 0; i < names.size() - others; ++i) (void)::unlink((folder / names[i]).c_str());
}

Result<BackupOutcome> run_backup(const Database& database, const std::optional<fs::path>& folder, bool automatic,
                                 std::int64_t now) {
    const fs::path target_folder = folder ? *folder : database.data_dir / kBackupsFolderName;
    // A name with a zero byte would reach the system cut short, naming another folder.
    const std::error_code error = target_folder.native().find('\0') != std::string::npos
                                      ? std::make_error_code(std::errc::invalid_argument)
                                      : make_folder(target_folder);
    if (error)
        return fail(fmt::format("ساخت پوشه مقصد پشتیبان ناموفق بود: {} ({})", path_text(target_folder),
                                error.message()));

    const std::string name = "velmora-" + format_backup_timestamp(now) + ".db";
    const fs::path target = target_folder / name;
    const std::string target_text = path_text(target);
    {
        VTRY(db::Connection connection, open_connection(database.main_path()));
        if (auto copied = vacuum_into_new_file(connection, target); !copied)
            return fail(format_error_text("ساخت نسخه پشتیبان ناموفق بود", copied.error()));
    }
    prune_backups(target_folder, name, kBackupsKept);

    const std::string_view message = automatic ? kAutomaticMessage : kManualMessage;
    VCHECK(record_backup_history(database, target_text, now, message));
    return BackupOutcome{true, std::string(message), target_text};
}

Status record_auto_backup_failure(const Database& database, std::string_view folder, std::int64_t created_at,
                                  std::string_view cause) {
    Json entry = Json::object();
    entry["destination"] = std::string(folder);
    entry["createdAt"] = created_at;
    entry["message"] = format_error_text(kAutomaticFailed, cause);
    VTRY(db::Connection connection, open_connection(database.main_path()));
    return set_setting(connection, kAutoBackupFailureKey, entry.dump());
}

std::optional<Result<BackupOutcome>> run_auto_backup_cycle(const Database& database,
                                                           const AutoBackupEnvironment& environment) {
    const Database main = database.main_only();
    auto destination = resolve_backup_destination(main, environment.documents);
    if (!destination) return std::nullopt;
    const std::string folder = trim(*destination);
    if (folder.empty()) return std::nullopt;
    std::int64_t newest = 0;
    {
        auto connection = open_connection(main.main_path());
        if (!connection) return std::nullopt;
        auto read = db::query_int64(*connection,
                                    "SELECT COALESCE(MAX(created_at), 0) FROM backup_history WHERE success=1");
        if (!read) return std::nullopt;
        newest = *read;
    }
    const std::int64_t now = environment.clock();
    // Written so that no subtraction can overflow.
    if (static_cast<__int128>(now) - newest < kAutoBackupDueAfter) return std::nullopt;
    auto outcome = run_backup(main, fs::path(folder), true, now);
    // A failure that cannot even be remembered stays silent, like any other
    // failure of the cycle; the next cycle tries both again.
    if (!outcome) (void)record_auto_backup_failure(main, folder, now, outcome.error());
    return outcome;
}

void start_auto_backup_thread(Database database, AutoBackupEnvironment environment) {
    std::thread([database = std::move(database), environment = std::move(environment)] {
        std::this_thread::sleep_for(std::chrono::seconds(kAutoBackupFirstWait));
        for (;;) {
            (void)run_auto_backup_cycle(database, environment);
            std::this_thread::sleep_for(std::chrono::seconds(kAutoBackupInterval));
        }
    }).detach();
}

// ---- restore ----

namespace {

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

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

// The backup file opened for reading only, so that checking and copying it can
// never change it.
Result<db::Connection> open_source(const fs::path& source) {
    std::error_code error;
    const fs::path absolute = fs::absolute(source, error);
    if (error) return fail(error.message());
    const std::string& name = absolute.native();
    if (name.find('\0') != std::string::npos) return fail("path contains an interior nul byte");
    sqlite3* handle = nullptr;
    // Read-only, and without address names: the picked path is only ever a file name.
    int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string cause = db::sqlite_cause(handle, rc);
        if (handle != nullptr) sqlite3_close_v2(handle);
        return fail(std::move(cause));
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, 5000);
    return db::Connection(handle);
}

// "ok", or the first problem SQLite's integrity check finds.
Result<std::string> integrity_of(db::Connection& connection) {
    VTRY(db::Statement stmt, connection.prepare("PRAGMA integrity_check(1)"));
    VTRY(bool row, stmt.step());
    if (!row) return std::string("no result");
    return stmt.get_text(0);
}

}  // namespace

Result<BackupOutcome> restore_worker(const Database& database, const fs::path& source, std::int64_t now) {
    // Every step addresses velmora.db, whatever the sample flag does meanwhile.
    const Database main = database.main_only();

    auto header = read_header(source);
    if (!header) return fail("فایل انتخابی قابل خواندن نیست");
    if (*header != kSqliteHeader) return fail("فایل انتخابی یک پایگاه داده معتبر نیست");

    auto opened = open_source(source);
    if (!opened) return fail(format_error_text("باز کردن نسخه پشتیبان ناموفق بود", opened.error()));
    db::Connection backup = std::move(*opened);

    constexpr std::string_view kReadFailed = "خواندن نسخه پشتیبان ناموفق بود";
    auto tables = db::query_int64(backup,
                                  "SELECT COUNT(*) FROM sqlite_master WHERE type='table'"
                                  "AND name IN ('quorva_settings','backup_history','schema_migrations')");
    if (!tables) return fail(format_error_text(kReadFailed, tables.error()));
    if (*tables < 3) return fail("این فایل نسخه پشتیبان این برنامه نیست");
    auto backup_version = read_schema_version(backup);
    if (!backup_version) return fail(format_error_text(kReadFailed, backup_version.error()));

    std::int64_t live_version = 0;
    {
        VTRY(db::Connection live, open_active(main));
        VTRY(live_version, read_schema_version(live));
    }
    if (*backup_version > live_version) return fail("نسخه پشتیبان از این نسخه برنامه جدیدتر است");

    // A damaged copy would replace good data with bad: it is refused whole.
    auto integrity = integrity_of(backup);
    if (!integrity) return fail(format_error_text(kReadFailed, integrity.error()));
    if (*integrity != "ok") return fail("نسخه پشتیبان آسیب دیده است و قابل بازیابی نیست");

    const fs::path backups = main.data_dir / kBackupsFolderName;
    if (const std::error_code error = make_folder(backups))
        return fail(format_error_text("ساخت پوشه پشتیبان ایمنی ناموفق بود", error.message()));

    const fs::path safety = backups / ("before-restore-" + format_backup_timestamp(now) + ".db");
    const std::string safety_text = path_text(safety);
    {
        VTRY(db::Connection live, open_active(main));
        if (auto copied = vacuum_into_new_file(live, safety); !copied)
            return fail(format_error_text("ساخت نسخه پشتیبان ایمنی ناموفق بود", copied.error()));
    }
    {
        VTRY(db::Connection live, open_active(main));
        auto copied = online_copy(backup, live);
        if (!copied) {
            const std::string_view sentence =
                copied.error().started ? "بازیابی نسخه پشتیبان ناموفق بود" : "آمادهسازی بازیابی ناموفق بود";
            return fail(format_error_text(sentence, copied.error().cause));
        }
    }
    VCHECK(migrate_active_database(main));
    const std::string message = fmt::format("اطلاعات از نسخه پشتیبان بازیابی شد؛ نسخه ایمنی: {}", safety_text);
    const std::string source_text = path_text(source);
    VCHECK(record_backup_history(main, source_text, now, message));
    return BackupOutcome{true, message, source_text};
}

// ---- commands ----

namespace {

DocumentsFolder documents_of(Host* host) {
    return [host]() -> std::optional<fs::path> {
        if (host == nullptr) return std::nullopt;
        return host->documents_folder();
    };
}

// Nothing below is meant to throw; should the work break off all the same, the
// page is told which task failed and why.
template <class Work>
Answer answer_task(std::string_view sentence, Work&& work) {
    try {
        return work();
    } catch (const std::exception& error) {
        return fail(format_error_text(sentence, error.what()));
    }
}

Answer run_backup_now(Call& call) {
    VTRY(Database database, call.database());
    return answer_task("اجرای پشتیبانگیری ناموفق بود", [&]() -> Answer {
        const Database main = database.main_only();
        VTRY(std::string destination, resolve_backup_destination(main, documents_of(call.host())));
        const std::string folder = trim(destination);
        std::optional<fs::path> target;
        if (!folder.empty()) target = fs::path(folder);
        VTRY(BackupOutcome outcome, run_backup(main, target, false, unix_now()));
        return Reply::json(outcome.to_json());
    });
}

Answer get_backup_setting(Call& call) {
    VTRY(Database database, call.database());
    VTRY(std::string destination, resolve_backup_destination(database.main_only(), documents_of(call.host())));
    Json json = Json::object();
    json["destination"] = destination;
    return Reply::json(std::move(json));
}

Answer list_backup_history(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_connection(database.main_path()));
    static constexpr Column kColumns[] = {{"id", Col::Int},
                                          {"destination", Col::Text},
                                          {"createdAt", Col::Int},
                                          {"success", Col::Bool},
                                          {"message", Col::Text}};
    // The successful rows, and the newest failed automatic backup (when its
    // stored entry is well formed) in its place by time.
    auto rows = query_rows_json(
        connection,
        "SELECT id, destination, created_at, success, message FROM backup_history "
        "UNION ALL SELECT ?1, json_extract(value,'$.destination'), json_extract(value,'$.createdAt'), 0, "
        "json_extract(value,'$.message') FROM quorva_settings WHERE key=?2 AND json_valid(value) "
        "AND json_type(value,'$.destination')='text' AND json_type(value,'$.createdAt')='integer' "
        "AND json_type(value,'$.message')='text' "
        "ORDER BY created_at DESC LIMIT 50",
        {kAutoBackupFailureId, kAutoBackupFailureKey}, kColumns);
    if (!rows) return fail(rows.error());
    return Reply::json_text(std::move(*rows));
}

Answer restore_backup(Call& call) {
    VTRY(std::string source, call.args.text("source"));
    VTRY(Database database, call.database());
    if (database.sample_active())
        return fail("در حالت فروشگاه نمونه بازیابی پشتیبان ممکن نیست؛ اول «شروع کار واقعی» را بزنید");
    const fs::path path(source);
    std::error_code error;
    if (source.find('\0') != std::string::npos || !fs::is_regular_file(fs::status(path, error)) || error)
        return fail("فایل نسخه پشتیبان پیدا نشد");
    return answer_task("اجرای بازیابی پشتیبان ناموفق بود", [&]() -> Answer {
        VTRY(BackupOutcome outcome, restore_worker(database, path, unix_now()));
        return Reply::json(outcome.to_json());
    });
}

}  // namespace

std::vector<CommandSpec> backup_commands() {
    return {
        {"run_backup_now", run_backup_now, true},
        {"get_backup_setting", get_backup_setting},
        {"list_backup_history", list_backup_history},
        {"restore_backup", restore_backup, true},
    };
}

}  // namespace velmora

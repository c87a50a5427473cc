// The SQLite layer: connections, prepared and cached statements, binding,
// stepping and transactions, each failure turned into its cause text.
#include "database/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <fmt/format.h>

namespace velmora::db {

// SQLite keeps only the message of the connection's latest call, so ask for the cause before
// making another call on the handle. The numeric form serves when there is no handle, as when an
// open fails for lack of memory.
std::string sqlite_cause(sqlite3* handle, int code) {
    if (handle != nullptr) {
        const char* message = sqlite3_errmsg(handle);
        if (message != nullptr && *message != '\0') return message;
    }
    return fmt::format("Error code {}: {}", code, sqlite3_errstr(code));
}

namespace {

std::string prepare_cause(sqlite3* handle, int code, std::string_view sql) {
    // SQLite gives -1 when the error points at no particular place in the text. Otherwise the
    // offset counts bytes from the start of `sql`, which for execute_batch is the part not yet
    // run, not the whole batch.
    int offset = sqlite3_error_offset(handle);
    if (offset >= 0) return fmt::format("{} in {} at offset {}", sqlite3_errmsg(handle), sql, offset);
    return sqlite_cause(handle, code);
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        // SQLITE_NULL ends up here too.
        default: return "Null";
    }
}

}  // namespace

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {
    // Moving a list keeps its nodes where they are, so the `held` pointers inside live Statements
    // stay valid. Clearing the source makes sure that only one connection finalises these entries.
    other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // This connection's own statements and handle must go before they are overwritten, or
        // nothing would release them.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        cache_ = std::move(other.cache_);
        other.cache_.clear();
    }
    return *this;
}

Connection::~Connection() { close(); }

// The cached statements go before the handle they belong to. A second call finds an empty cache
// and a null handle and does nothing, so the destructor may follow an explicit close.
void Connection::close() {
    for (auto& entry : cache_) {
        assert(!entry.held && "a statement outlives its connection");
        sqlite3_finalize(entry.stmt);
    }
    cache_.clear();
    if (handle_ != nullptr) {
        // close_v2 rather than close: should a statement still be alive somewhere,
        // the handle is released once it is finalised instead of staying open for
        // good. A failure to close is ignored.
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
    }
}

std::string Connection::file_name() const {
    const char* name = handle_ != nullptr ? sqlite3_db_filename(handle_, "main") : nullptr;
    return name != nullptr ? std::string(name) : std::string();
}

// Autocommit is off from BEGIN until COMMIT or ROLLBACK. Asking SQLite, rather than keeping a
// flag, also notices a transaction that SQLite ended by itself after an error.
bool Connection::in_transaction() const { return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0; }

// Each prepare compiles one statement and sets `tail` to the start of the next: for "A; B" the
// first round runs A and the second starts just before B. The first failure stops the loop, and
// what ran earlier stays in effect unless a surrounding transaction is rolled back.
Status Connection::execute_batch(std::string_view sql) {
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        std::string_view rest(cursor, static_cast<std::size_t>(end - cursor));
        int rc = sqlite3_prepare_v2(handle_, cursor, static_cast<int>(end - cursor), &stmt, &tail);
        if (rc != SQLITE_OK) {
            // On a failed prepare `stmt` is null and finalising null does nothing, so the error
            // details read next are still those of the prepare.
            sqlite3_finalize(stmt);
            return fail(prepare_cause(handle_, rc, rest));
        }
        cursor = tail;
        if (stmt == nullptr) continue;  // only white space or comments
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // Copied before the finalise, while the handle's message still belongs to this step.
            std::string cause = sqlite_cause(handle_, rc);
            sqlite3_finalize(stmt);
            return fail(std::move(cause));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

// The length is passed along, so the text needs no terminating zero. Only its first statement is
// compiled; a text with several belongs in execute_batch.
Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(prepare_cause(handle_, rc, sql));
    }
    return Statement(stmt);
}

// The cache keeps one entry per text. Only an entry no Statement holds is handed
// out or evicted, so a statement in use is never finalised under its holder; when
// that leaves no room, the statement asked for is a fresh one of its own.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
    // Entries match by exact text, so two queries that differ by one space take two places.
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const CacheEntry& e) { return e.sql == sql; });
    if (it != cache_.end()) {
        if (it->held) return prepare(sql);
        // Moves the entry to the recently used end. Splicing relinks the node without copying it,
        // so `it` and the address of its `held` mark remain valid.
        cache_.splice(cache_.end(), cache_, it);
        return Statement(it->stmt, &it->held);
    }
    // Use moves entries to the back, so the first idle one from the front is the least recently
    // used. With 16 entries all held there is none to evict.
    auto idle = std::find_if(cache_.begin(), cache_.end(), [](const CacheEntry& e) { return !e.held; });
    if (cache_.size() >= kCacheSize && idle == cache_.end()) return prepare(sql);

    sqlite3_stmt* stmt = nullptr;
    // Compiled before anything is evicted, so a faulty text costs the cache no entry. The
    // persistent flag tells SQLite that the statement will be kept for a long time.
    int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(prepare_cause(handle_, rc, sql));
    }
    // Evicting one of 16 before adding one keeps the size at 16.
    if (cache_.size() >= kCacheSize) {
        // The least recently used of the idle entries.
        sqlite3_finalize(idle->stmt);
        cache_.erase(idle);
    }
    CacheEntry& entry = cache_.emplace_back(CacheEntry{std::string(sql), stmt});
    return Statement(stmt, &entry.held);
}

namespace {
// Memory statistics cost a global mutex on every allocation, and a new
// connection allocates a great deal while it reads the schema. Nothing reads
// the statistics, so they are turned off before SQLite starts.
void configure_library_once() {
    // Threads that open their first connections at the same moment wait here until the one call
    // has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused harmlessly if SQLite already started
        sqlite3_initialize();
    });
}
}  // namespace

Result<Connection> open_raw(const std::string& utf8_path) {
    configure_library_once();
    sqlite3* handle = nullptr;
    // Without SQLite's own mutex, a connection must not be used by two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(utf8_path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string cause = sqlite_cause(handle, rc);
        // The low byte is the primary code, the higher bits only refine it: 526 (a directory in
        // place of a file) is 14 + 2 * 256, and its low byte 14 is SQLITE_CANTOPEN.
        if ((rc & 0xFF) == SQLITE_CANTOPEN) cause += ": " + utf8_path;
        // SQLite usually gives a handle even when the open fails, and it must be closed, but only
        // after the cause has been read from it.
        if (handle != nullptr) sqlite3_close(handle);
        return fail(std::move(cause));
    }
    sqlite3_extended_result_codes(handle, 1);
    return Connection(handle);
}

// Without the create flag a missing path is an error instead of a new empty file.
Result<Connection> open_read_only(const std::string& path, std::chrono::milliseconds busy_timeout) {
    configure_library_once();
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string cause = sqlite_cause(handle, rc);
        if (handle != nullptr) sqlite3_close_v2(handle);
        return fail(std::move(cause));
    }
    sqlite3_extended_result_codes(handle, 1);
    // A call that meets a lock retries for up to this long before it reports busy; zero or less
    // means no waiting.
    sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout.count()));
    return Connection(handle);
}

// ---- OnlineBackup ----

Result<OnlineBackup> OnlineBackup::start(Connection& from, Connection& into) {
    // SQLite takes the target first and the source second, the reverse of this function's order.
    // It records a failed start on the target, which is why the cause is read there. Both
    // connections must stay open until the copy is finished.
    sqlite3_backup* backup = sqlite3_backup_init(into.handle(), "main", from.handle(), "main");
    if (backup == nullptr) return fail(sqlite_cause(into.handle(), sqlite3_errcode(into.handle())));
    return OnlineBackup(backup, into.handle());
}

// Emptying `other` leaves one owner, so the copy is finished once.
OnlineBackup::OnlineBackup(OnlineBackup&& other) noexcept
    : backup_(std::exchange(other.backup_, nullptr)), into_(other.into_), last_(other.last_) {}

// The copy this object held leaves with `taken`, which finishes it (rolled back
// unless done); a move onto itself swaps twice and changes nothing.
OnlineBackup& OnlineBackup::operator=(OnlineBackup&& other) noexcept {
    OnlineBackup taken(std::move(other));
    swap(taken);
    return *this;
}

void OnlineBackup::swap(OnlineBackup& other) noexcept {
    std::swap(backup_, other.backup_);
    std::swap(into_, other.into_);
    std::swap(last_, other.last_);
}

OnlineBackup::~OnlineBackup() {
    // Null after finish() or after a move, when nothing is left to end.
    if (backup_ != nullptr) sqlite3_backup_finish(backup_);
}

// A negative count copies all remaining pages in one step. The raw result is kept in `last_`,
// because finish() judges the copy by it. After Busy the same step may be tried again; Failed is
// final.
OnlineBackup::Step OnlineBackup::step(int pages) {
    last_ = sqlite3_backup_step(backup_, pages);
    if (last_ == SQLITE_DONE) return Step::Done;
    // The connections report extended codes, so the low byte is compared: 517, a kind of busy, is
    // 5 + 2 * 256 and gives 5, SQLITE_BUSY.
    switch (last_ & 0xFF) {
        case SQLITE_OK: return Step::More;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Step::Busy;
        default: return Step::Failed;
    }
}

// Stopping after More is a failure too, since the copy is then rolled back. The exchange sets the
// pointer to null, so neither a second call nor the destructor finishes the copy again.
Status OnlineBackup::finish() {
    if (backup_ != nullptr) sqlite3_backup_finish(std::exchange(backup_, nullptr));
    if (last_ == SQLITE_DONE) return {};
    // SQLite does not treat busy and locked as lasting errors of the copy, so the text comes from
    // the code and not from the target's message.
    if ((last_ & 0xFF) == SQLITE_BUSY || (last_ & 0xFF) == SQLITE_LOCKED) return fail(sqlite3_errstr(last_));
    return fail(sqlite_cause(into_, last_));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), held_(std::exchange(other.held_, nullptr)) {}

// What this object held is released by `taken` (finalised, or reset and given
// back to the cache); a move onto itself swaps twice and changes nothing.
Statement& Statement::operator=(Statement&& other) noexcept {
    Statement taken(std::move(other));
    swap(taken);
    return *this;
}

void Statement::swap(Statement& other) noexcept {
    std::swap(stmt_, other.stmt_);
    std::swap(held_, other.held_);
}

Statement::~Statement() {
    // A moved-from object owns nothing.
    if (stmt_ == nullptr) return;
    if (held_ == nullptr) {
        sqlite3_finalize(stmt_);
    } else {
        // The reset ends a read still in progress, and clearing the bindings drops the copied
        // values, so the next holder starts with every parameter NULL. The entry is marked free
        // only after both.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *held_ = false;
    }
}

Status Statement::bind_all(std::initializer_list<Value> values) {
    return bind_all(std::span<const Value>(values.begin(), values.size()));
}

Status Statement::bind_all(std::span<const Value> values) {
    // This is the highest parameter number, not the number of places: a text that uses ?1 twice
    // needs one value. The check matters because SQLite would silently read an unbound parameter
    // as NULL.
    int needed = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<int>(values.size()) != needed)
        return fail(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed));
    // SQLite numbers parameters from 1 but columns from 0. Binding is refused once a statement has
    // been stepped and not reset, so a Statement normally serves one run.
    int index = 1;
    for (const Value& value : values) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<Null>(value)) {
            rc = sqlite3_bind_null(stmt_, index);
        } else if (auto* i = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, index, *i);
        } else if (auto* s = std::get_if<std::string_view>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed text may
            // go away before the step.
            rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto* b = std::get_if<Blob>(&value)) {
            // An empty span may have a null pointer, which SQLite would bind as NULL; the ""
            // pointer makes it a blob of length zero.
            rc = sqlite3_bind_blob64(stmt_, index, b->bytes.empty() ? "" : static_cast<const void*>(b->bytes.data()),
                                     b->bytes.size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return fail(sqlite_cause(sqlite3_db_handle(stmt_), rc));
        ++index;
    }
    return {};
}

// Busy and locked results come back as failures like any other; there is no retry here.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_cause(sqlite3_db_handle(stmt_), rc));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// SQLite leaves the result of reading a column out of range undefined, so the getters check first.
Status Statement::check_index(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return fail(fmt::format("Invalid column index: {}", index));
    return {};
}

std::string Statement::type_error(int index, int actual) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(actual), index,
                       name != nullptr ? name : "");
}

// The stored type must match exactly. SQLite would convert the text "12" to 12 by itself; here it
// is an error that names the column. The type is read before the value because a conversion could
// change it.
Result<std::int64_t> Statement::get_int64(int index) const {
    VCHECK(check_index(index));
    int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER) return fail(type_error(index, type));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> Statement::get_optional_int64(int index) const {
    VCHECK(check_index(index));
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER) return fail(type_error(index, type));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

// 0 is false and any other integer, such as 2 or -1, is true; NULL is an error.
Result<bool> Statement::get_bool(int index) const {
    VTRY(std::int64_t value, get_int64(index));
    return value != 0;
}

Result<std::string> Statement::get_text(int index) const {
    VCHECK(check_index(index));
    int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_TEXT) return fail(type_error(index, type));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked after the text, so the size is that of the UTF-8 form. Building the string from it
    // keeps zero bytes inside the value.
    int size = sqlite3_column_bytes(stmt_, index);
    return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::get_optional_text(int index) const {
    VCHECK(check_index(index));
    // Only NULL becomes none; an empty text stays an empty text, and other types fail in get_text.
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
    VTRY(std::string text, get_text(index));
    return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::uint8_t>> Statement::get_blob(int index) const {
    VCHECK(check_index(index));
    int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_BLOB) return fail(type_error(index, type));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    // For an empty blob SQLite gives a null pointer and size 0, which makes an empty vector.
    return std::vector<std::uint8_t>(data, data + size);
}

// A row means the text was a query, which is reported instead of being dropped. The count belongs
// to the connection's latest INSERT, UPDATE or DELETE, so it says nothing after other statements,
// such as CREATE TABLE.
Result<std::int64_t> Statement::execute(std::initializer_list<Value> values) {
    VCHECK(bind_all(values));
    VTRY(bool row, step());
    if (row) return fail(std::string(kExecuteReturnedRows));
    return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

Result<std::int64_t> execute(Connection& connection, std::string_view sql,
                             std::initializer_list<Statement::Value> values) {
    VTRY(Statement stmt, connection.prepare_cached(sql));
    return stmt.execute(values);
}

// Rows after the first are not looked at. A NULL fails as well: SUM over an empty table gives one
// row holding NULL, hence a type error and not kNoRows.
Result<std::int64_t> query_int64(Connection& connection, std::string_view sql,
                                 std::initializer_list<Statement::Value> values) {
    VTRY(Statement stmt, connection.prepare_cached(sql));
    VCHECK(stmt.bind_all(values));
    VTRY(bool row, stmt.step());
    if (!row) return fail(std::string(kNoRows));
    return stmt.get_int64(0);
}

// An insert that OR IGNORE skipped leaves the earlier id in place, so read it directly after an
// insert known to have added a row.
std::int64_t last_insert_id(const Connection& connection) { return sqlite3_last_insert_rowid(connection.handle()); }

// ---- Transaction ----

Transaction::~Transaction() {
    if (open_) rollback();
}

Status Transaction::begin() {
    // A deferred transaction takes no lock yet, so a busy file may show up only at the first read
    // or write. `open_` is set after success, so a BEGIN refused inside an outer transaction does
    // not roll that one back.
    VCHECK(connection_.execute_batch("BEGIN DEFERRED"));
    open_ = true;
    return {};
}

Status Transaction::commit() {
    auto committed = connection_.execute_batch("COMMIT");
    if (!committed) {
        // A COMMIT that fails as busy leaves the transaction open, so it is ended here.
        // `committed` already holds its cause text, which the rollback cannot change.
        rollback();
        return committed;
    }
    open_ = false;
    return {};
}

void Transaction::rollback() {
    open_ = false;
    // Some errors, such as a full disk, can make SQLite roll back by itself, and a second ROLLBACK
    // would then fail. The result is dropped because the destructor has no one to report it to.
    if (connection_.in_transaction()) (void)connection_.execute_batch("ROLLBACK");
}

}  // namespace velmora::db

// A thin RAII layer over SQLite's C interface. Every failure is reported as the
// cause text that the commands put after their own Persian sentence.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace velmora::db {

// Cause texts of the access layer.
std::string sqlite_cause(sqlite3* handle, int code);
inline constexpr std::string_view kNoRows = "Query returned no rows";
inline constexpr std::string_view kExecuteReturnedRows = "Execute returned results - did you mean to call query?";

class Statement;

// One connection to one database file, used by one thread, closed on destruction.
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle) : handle_(handle) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return handle_; }
    bool in_transaction() const;
    // The full path of the main database's file; empty for one in memory.
    std::string file_name() const;

    // Runs every statement of the text once, in order; rows they give are ignored.
    Status execute_batch(std::string_view sql);

    // A fresh statement, finalised when the returned object goes.
    Result<Statement> prepare(std::string_view sql);
    // A statement from the connection's small cache; reset and given back when the
    // returned object goes. A statement held is never handed out twice nor
    // finalised: the same text asked for again while it is held, or a new text
    // while every cached statement is held, gives a fresh statement of its own.
    Result<Statement> prepare_cached(std::string_view sql);

    // Statements kept for reuse, held or not; never more than `kCacheSize`.
    std::size_t cached_statements() const { return cache_.size(); }
    static constexpr std::size_t kCacheSize = 16;

    // Finalises the cached statements and closes. No statement of the connection
    // may still be held.
    void close();

private:
    struct CacheEntry {
        std::string sql;
        sqlite3_stmt* stmt;
        bool held = false;  // a Statement has it: not to be handed out or finalised
    };
    sqlite3* handle_ = nullptr;
    std::list<CacheEntry> cache_;  // most recently used last; entries never move
};

// A prepared statement. Binding, stepping and reading report cause texts.
class Statement {
public:
    Statement() = default;
    // Takes the statement over: finalised when this object goes.
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    struct Null {};
    struct Blob {
        std::span<const std::uint8_t> bytes;
    };
    using Value = std::variant<Null, std::int64_t, std::string_view, Blob>;

    // Binds every parameter at once; the count must match the statement's.
    Status bind_all(std::initializer_list<Value> values);
    Status bind_all(std::span<const Value> values);

    // Steps once: true when a row is available, false when done.
    Result<bool> step();

    int column_count() const;
    Result<std::int64_t> get_int64(int index) const;
    Result<std::optional<std::int64_t>> get_optional_int64(int index) const;
    Result<bool> get_bool(int index) const;
    Result<std::string> get_text(int index) const;
    Result<std::optional<std::string>> get_optional_text(int index) const;
    Result<std::vector<std::uint8_t>> get_blob(int index) const;

    // Runs a statement for its effect; gives the number of rows changed.
    Result<std::int64_t> execute(std::initializer_list<Value> values = {});

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    // A statement of the connection's cache, marked held until this object goes.
    Statement(sqlite3_stmt* stmt, bool* held) : stmt_(stmt), held_(held) { *held_ = true; }
    void swap(Statement& other) noexcept;

    std::string type_error(int index, int actual) const;
    Status check_index(int index) const;
    sqlite3_stmt* stmt_ = nullptr;
    bool* held_ = nullptr;  // the cache entry's mark; null for a statement of its own
};

// Runs one statement (from the connection's cache) for its effect; gives the
// number of rows changed. The error is the cause.
Result<std::int64_t> execute(Connection& connection, std::string_view sql,
                             std::initializer_list<Statement::Value> values = {});
// The first column of the first row as a 64-bit integer; no row is a failure.
Result<std::int64_t> query_int64(Connection& connection, std::string_view sql,
                                 std::initializer_list<Statement::Value> values = {});
// A bound value for an optional integer: the number, or NULL.
inline Statement::Value optional_value(const std::optional<std::int64_t>& value) {
    return value ? Statement::Value(*value) : Statement::Value(Statement::Null{});
}

// Row id of the last insert on the connection.
std::int64_t last_insert_id(const Connection& connection);

// Opens with read-write, create, URI names and no per-connection mutex; extended
// result codes on. Error: the cause text (SQLite's message, for an unopenable file
// followed by ": " and the path).
Result<Connection> open_raw(const std::string& utf8_path);

// Opens an existing file for reading only, without "file:" address names, with
// extended result codes and the given busy timeout. Error: SQLite's cause text.
Result<Connection> open_read_only(const std::string& path, std::chrono::milliseconds busy_timeout);

// SQLite's online backup: copies the main database of one connection over the
// main database of another, a few pages a step. The copy commits on the target
// only when a step reports it done; finishing it earlier rolls it back.
class OnlineBackup {
public:
    enum class Step { More, Done, Busy, Failed };  // Busy: SQLITE_BUSY or SQLITE_LOCKED

    // Error: the target connection's cause text.
    static Result<OnlineBackup> start(Connection& from, Connection& into);

    OnlineBackup(OnlineBackup&& other) noexcept;
    OnlineBackup& operator=(OnlineBackup&& other) noexcept;
    OnlineBackup(const OnlineBackup&) = delete;
    OnlineBackup& operator=(const OnlineBackup&) = delete;
    ~OnlineBackup();

    Step step(int pages);
    // Ends the copy: success when the last step was Done, else the last step's
    // cause (SQLite's short text for a busy or locked file).
    Status finish();

private:
    OnlineBackup(sqlite3_backup* backup, sqlite3* into) : backup_(backup), into_(into) {}
    void swap(OnlineBackup& other) noexcept;
    sqlite3_backup* backup_ = nullptr;
    sqlite3* into_ = nullptr;
    int last_ = 0;  // SQLite's result of the last step
};

// Deferred transaction that rolls back on every path but a successful commit.
class Transaction {
public:
    explicit Transaction(Connection& connection) : connection_(connection) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Status begin();   // "BEGIN DEFERRED"; error: cause
    Status commit();  // "COMMIT"; on failure rolls back while still inside; error: cause
    void rollback();

private:
    Connection& connection_;
    bool open_ = false;
};

}  // namespace velmora::db

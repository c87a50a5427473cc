// The shared fixtures: temporary folders, SQL on a file, and a prepared data
// folder with a dispatcher whose books are checked after every test.
#include "support/fixture.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#include <sqlite3.h>
#include <unistd.h>

#include "support/books.hpp"

namespace velmora::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void exec_in(const std::filesystem::path& path, std::string_view sql) {
    auto connection = open_connection(path);
    // A fatal assertion ends only this function, so the calling test runs on after a failure. The
    // second one prints the SQL next to the error.
    ASSERT_TRUE(connection) << connection.error();
    auto done = connection->execute_batch(sql);
    ASSERT_TRUE(done) << done.error() << "\nin: " << sql;
}

std::string scalar_in(const std::filesystem::path& path, std::string_view sql) {
    auto connection = open_connection(path);
    // Failures come back as text, so a caller comparing the result sees the reason in its own
    // mismatch.
    if (!connection) return "open failed: " + connection.error();
    auto stmt = connection->prepare(sql);
    if (!stmt) return "prepare failed: " + stmt.error();
    auto row = stmt->step();
    if (!row) return "step failed: " + row.error();
    if (!*row) return "no rows";
    if (sqlite3_column_type(stmt->raw(), 0) == SQLITE_NULL) return "NULL";
    // The text belongs to the statement; building the returned string copies it before the
    // statement is destroyed.
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device random;
    // create_directories accepts a folder that already exists, so the name itself must be unique:
    // the process id separates parallel runs, the counter separates folders within one process,
    // and the random number covers a reused process id.
    path_ = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(counter++) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload taking an error code reports failure without throwing a filesystem error, which
    // would end the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {
Database prepared(const std::filesystem::path& dir) {
    auto database = prepare_data(dir);
    // Assertions can't be used where a value is returned, so failure is thrown; gtest reports it
    // as a failure of the test being built.
    if (!database) throw std::runtime_error(database.error());
    return *database;
}
}  // namespace

// Members are built in declaration order: temp must exist before database prepares a folder inside
// it. Destruction runs in reverse, so the folder is removed last.
CoreTest::CoreTest() : database(prepared(temp.path() / "data")), dispatcher(core_commands()) {
    dispatcher.manage(database);
    dispatcher.set_host(&host);
}

void CoreTest::TearDown() {
    if (!books_unchecked_.empty()) return;
    expect_books_kept(database.main_path());
    expect_books_kept(database.sample_path());
}

Answer CoreTest::answer(std::string_view name, std::string_view json) { return dispatcher.call(name, json); }

std::string CoreTest::call(std::string_view name, std::string_view json) {
    Answer result = answer(name, json);
    if (!result) return "error: " + result.error();
    return result->text();
}

db::Connection CoreTest::connect(const std::filesystem::path& path) {
    auto connection = open_connection(path);
    if (!connection) throw std::runtime_error(connection.error());
    return std::move(*connection);
}

db::Connection CoreTest::connect_main() { return connect(database.main_path()); }

void CoreTest::exec_on(const std::filesystem::path& path, std::string_view sql) { exec_in(path, sql); }

void CoreTest::exec(std::string_view sql) { exec_on(database.main_path(), sql); }

std::string CoreTest::scalar_on(const std::filesystem::path& path, std::string_view sql) {
    return scalar_in(path, sql);
}

std::string CoreTest::scalar(std::string_view sql) { return scalar_on(database.main_path(), sql); }

std::string CoreTest::setting(std::string_view key) {
    return scalar("SELECT value FROM quorva_settings WHERE key='" + std::string(key) + "'");
}

}  // namespace velmora::testing

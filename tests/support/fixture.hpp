// Shared test fixtures: a temporary data folder, a prepared database and a
// dispatcher with a fake desktop host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "database/database.hpp"

namespace velmora::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Runs SQL on a database file and fails the test on error.
void exec_in(const std::filesystem::path& path, std::string_view sql);
// First column of the first row as text ("NULL" for null).
std::string scalar_in(const std::filesystem::path& path, std::string_view sql);

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class FakeHost : public Host {
public:
    void set_window_title(std::string_view label, std::string_view title) override {
        titles.emplace_back(std::string(label), std::string(title));
    }
    std::vector<std::pair<std::string, std::string>> titles;
};

// A desktop whose save dialog answers what the test scripted (cancel, unless told),
// recording every request.
class SaveDialogHost : public FakeHost {
public:
    Result<std::optional<std::filesystem::path>> ask_save_path(const SaveDialogRequest& request) override {
        requests.push_back(request);
        return answer;
    }
    Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>{};
    std::vector<SaveDialogRequest> requests;
};

// A prepared data folder and a dispatcher over the core's commands. After each
// test the books of velmora.db and sample.db, when they hold a shop, are checked.
class CoreTest : public ::testing::Test {
protected:
    CoreTest();
    void TearDown() override;

    // For a test that leaves a deliberately broken shop behind: its books go
    // unchecked, for the reason given.
    void leave_books_unchecked(std::string_view reason) { books_unchecked_ = reason; }

    // The answer's JSON text, or the error text prefixed with "error: ".
    std::string call(std::string_view name, std::string_view json = "{}");
    Answer answer(std::string_view name, std::string_view json = "{}");

    db::Connection connect_main();
    db::Connection connect(const std::filesystem::path& path);
    // Runs SQL on velmora.db and fails the test on error.
    void exec(std::string_view sql);
    void exec_on(const std::filesystem::path& path, std::string_view sql);
    // First column of the first row as text ("NULL" for null).
    std::string scalar(std::string_view sql);
    std::string scalar_on(const std::filesystem::path& path, std::string_view sql);
    // The stored value of a settings key on velmora.db.
    std::string setting(std::string_view key);

    TempDir temp;
    Database database;
    FakeHost host;
    Dispatcher dispatcher;

private:
    std::string books_unchecked_;
};

}  // namespace velmora::testing

// Backup copies: names, folders, retention, history, the daily cycle, what a
// killed or busy backup leaves behind, and backups beside the commands (saves
// answered while a copy is held open mid-read; a restore waits for the copy).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "commands/backup.hpp"
#include "common/clock.hpp"
#include "database/migrations.hpp"
#include "shop_generator.hpp"
#include "support/books.hpp"
#include "support/fixture.hpp"
#include "tools/backup_kill.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManual = "نسخه پشتیبان با موفقیت ساخته شد";
constexpr std::string_view kAutomatic = "پشتیبانگیری خودکار روزانه با موفقیت انجام شد";

class DocumentsHost : public testing::FakeHost {
public:
    std::optional<fs::path> documents;
    bool broken = false;  // the desktop's answer breaks off with an exception
    std::optional<fs::path> documents_folder() override {
        if (broken) throw std::runtime_error("desktop gone");
        return documents;
    }
};

std::set<std::string> backup_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

class BackupTest : public testing::CoreTest {
protected:
    BackupTest() { dispatcher.set_host(&documents_host); }

    std::string integrity(const fs::path& path) { return scalar_on(path, "PRAGMA integrity_check"); }

    AutoBackupEnvironment environment(std::int64_t* clock) {
        return AutoBackupEnvironment{[clock] { return *clock; }, [this] { return documents_host.documents; }, {}};
    }

    DocumentsHost documents_host;
};

TEST(BackupNames, StampIsUtcWithFloorDivision) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {5, "1970-01-01_00-00-05"},
        {0, "1970-01-01_00-00-00"},
        {-1, "1969-12-31_23-59-59"},
        {1709622542, "2024-03-05_07-09-02"},
        {951782400, "2000-02-29_00-00-00"},
        {253402300799, "9999-12-31_23-59-59"},
        {253402300800, "10000-01-01_00-00-00"},
    };
    for (auto [seconds, stamp] : cases) EXPECT_EQ(format_backup_timestamp(seconds), stamp) << seconds;
}

TEST(BackupNames, RetentionRuleMatchesOnlyTheExactShape) {
    const std::pair<const char*, bool> cases[] = {
        {"velmora-2024-03-05_07-09-02.db", true},
        {"velmora-2024-03-05_07-09-0a.db", false},
        {"velmora-2024-03-05_07-09-02.DB", false},
        {"Velmora-2024-03-05_07-09-02.db", false},
        {"velmora-2024-03-05-07-09-02.db", false},
        {"velmora-2024-03-05_07-09-02.db.partial-12-0", false},
        {"before-restore-2024-03-05_07-09-02.db", false},
        {"velmora-12024-03-05_07-09-02.db", false},
        {"notes.db", false},
    };
    for (auto [name, match] : cases) EXPECT_EQ(is_backup_file_name(name), match) << name;
}

TEST_F(BackupTest, FolderFallsBackFromStoredToDocumentsToDataFolder) {
    // Neither a stored folder nor a Documents folder.
    EXPECT_EQ(call("get_backup_setting"), R"({"destination":""})");
    std::string answer = call("run_backup_now");
    EXPECT_NE(answer.find((database.data_dir / "backups" / "velmora-").string()), std::string::npos) << answer;

    // A Documents folder: its "Velmora Backups", created on the first backup.
    documents_host.documents = temp.path() / "Documents";
    const fs::path default_folder = temp.path() / "Documents" / "Velmora Backups";
    EXPECT_EQ(call("get_backup_setting"), Json({{"destination", default_folder.string()}}).dump());
    answer = call("run_backup_now");
    EXPECT_NE(answer.find(default_folder.string()), std::string::npos) << answer;
    EXPECT_EQ(backup_names(default_folder).size(), 1u);

    // A stored folder wins, stored trimmed; one of spaces only means the default.
    const fs::path chosen = temp.path() / "chosen";
    EXPECT_EQ(call("set_backup_destination", Json({{"destination", "  " + chosen.string() + " \t"}}).dump()), "null");
    EXPECT_EQ(call("get_backup_setting"), Json({{"destination", chosen.string()}}).dump());
    EXPECT_EQ(call("set_backup_destination", R"({"destination":"   "})"), "null");
    EXPECT_EQ(scalar("SELECT quote(value) FROM quorva_settings WHERE key='backup_destination'"), "''");
    EXPECT_EQ(call("get_backup_setting"), Json({{"destination", default_folder.string()}}).dump());
}

// Work that breaks off past its error values still answers the backup's own sentence.
TEST_F(BackupTest, BackupThatBreaksOffSaysSo) {
    documents_host.broken = true;
    EXPECT_EQ(call("run_backup_now"), "error: اجرای پشتیبانگیری ناموفق بود: desktop gone");
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "0");
}

TEST_F(BackupTest, BackupIsAWholeCopyWithItsHistoryRow) {
    exec("INSERT INTO parties(name, created_at) VALUES ('نمونه', 1)");
    const fs::path folder = temp.path() / "out";
    auto outcome = run_backup(database, folder, false, 5);
    ASSERT_TRUE(outcome) << outcome.error();
    const fs::path file = folder / "velmora-1970-01-01_00-00-05.db";
    EXPECT_EQ(outcome->destination, file.string());
    EXPECT_EQ(outcome->message, kManual);
    EXPECT_EQ(backup_outcome_json(*outcome).dump(),
              Json({{"success", true}, {"message", kManual}, {"destination", file.string()}}).dump());
    EXPECT_EQ(integrity(file), "ok");
    EXPECT_EQ(scalar_on(file, "SELECT name FROM parties"), "نمونه");
    EXPECT_EQ(backup_names(folder), std::set<std::string>{"velmora-1970-01-01_00-00-05.db"});  // no temporary left
    EXPECT_EQ(
        call("list_backup_history"),
        Json::array(
            {{{"id", 1}, {"destination", file.string()}, {"createdAt", 5}, {"success", true}, {"message", kManual}}})
            .dump());

    // A second copy in the same second meets the first one's name and fails whole.
    auto clash = run_backup(database, folder, true, 5);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), "ساخت نسخه پشتیبان ناموفق بود: output file already exists");
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
    EXPECT_EQ(backup_names(folder).size(), 1u);
}

TEST_F(BackupTest, FolderThatCannotBeMadeIsReported) {
    touch(temp.path() / "file");
    auto outcome = run_backup(database, temp.path() / "file" / "sub", false, 5);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with(
        "ساخت پوشه مقصد پشتیبان ناموفق بود: " + (temp.path() / "file" / "sub").string() + " ("))
        << outcome.error();
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "0");

    // A zero byte in a stored folder never reaches the system as a shorter name.
    const fs::path cut = temp.path() / "cut";
    auto zero = run_backup(database, fs::path(cut.string() + std::string(1, '\0') + "rest"), false, 5);
    ASSERT_FALSE(zero);
    EXPECT_TRUE(zero.error().starts_with("ساخت پوشه مقصد پشتیبان ناموفق بود: ")) << zero.error();
    EXPECT_FALSE(fs::exists(cut));
}

// The shop's books are private: every backup file and every folder made for
// one belongs to the user alone, whatever the umask; a folder that was already
// there keeps its mode.
TEST_F(BackupTest, BackupsAndTheFoldersMadeForThemArePrivate) {
    struct ScopedUmask {
        explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
        ~ScopedUmask() { ::umask(old); }
        mode_t old;
    };
    auto mode = [](const fs::path& path) {
        struct stat info{};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    const fs::path existing = temp.path() / "existing";
    fs::create_directories(existing);
    fs::permissions(existing, fs::perms(0755));
    std::int64_t now = 1709622542;
    fs::path last;
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        const fs::path folder = existing / fmt::format("umask-{:o}", mask) / "a" / "b";
        auto outcome = run_backup(database, folder, false, ++now);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(mode(outcome->destination), 0600u);
        for (fs::path made = folder; made != existing; made = made.parent_path()) EXPECT_EQ(mode(made), 0700u) << made;
        EXPECT_EQ(mode(existing), 0755u);
        last = outcome->destination;
    }

    // A restore's safety copy, in the data folder's backups made anew; and
    // that folder as start-up makes it in a new data folder.
    ScopedUmask scoped(0);
    ASSERT_TRUE(prepare_data(temp.path() / "fresh"));
    EXPECT_EQ(mode(temp.path() / "fresh" / "backups"), 0700u);
    fs::remove_all(database.data_dir / "backups");
    auto restored = restore_worker(database, last, ++now);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(mode(database.data_dir / "backups"), 0700u);
    EXPECT_EQ(mode(database.data_dir / "backups" / ("before-restore-" + format_backup_timestamp(now) + ".db")), 0600u);
}

TEST_F(BackupTest, FolderKeepsItsSevenNewestBackupsAndNothingElseIsTouched) {
    const fs::path folder = temp.path() / "out";
    fs::create_directories(folder);
    for (int day = 1; day <= 8; ++day) touch(folder / fmt::format("velmora-2024-01-0{}_10-00-00.db", day));
    const char* strangers[] = {"notes.db", "velmora-2024-01-0a_10-00-00.db", "velmora-2000-01-01_10-00-00.DB",
                               "before-restore-2000-01-01_00-00-00.db"};
    for (const char* name : strangers) touch(folder / name);
    // A folder of the backups' shape is counted, but only files are deleted.
    fs::create_directories(folder / "velmora-2000-01-01_00-00-02.db");
    // A temporary file of a copy that was cut short long ago goes; a fresh one
    // may belong to a copy still running and stays.
    touch(folder / "velmora-2000-01-01_00-00-00.db.partial-1-0");
    fs::last_write_time(folder / "velmora-2000-01-01_00-00-00.db.partial-1-0",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    touch(folder / "velmora-2000-01-01_00-00-01.db.partial-1-1");

    auto outcome = run_backup(database, folder, false, 1709622542);  // 2024-03-05
    ASSERT_TRUE(outcome) << outcome.error();
    std::set<std::string> expected = {"velmora-2024-01-03_10-00-00.db", "velmora-2024-01-04_10-00-00.db",
                                      "velmora-2024-01-05_10-00-00.db", "velmora-2024-01-06_10-00-00.db",
                                      "velmora-2024-01-07_10-00-00.db", "velmora-2024-01-08_10-00-00.db",
                                      "velmora-2024-03-05_07-09-02.db", "velmora-2000-01-01_00-00-01.db.partial-1-1",
                                      "velmora-2000-01-01_00-00-02.db"};
    for (const char* name : strangers) expected.insert(name);
    EXPECT_EQ(backup_names(folder), expected);
}

// With the clock set back, the new copy sorts before older ones; it is still kept.
TEST_F(BackupTest, PruningNeverRemovesTheCopyJustWritten) {
    const fs::path folder = temp.path() / "out";
    fs::create_directories(folder);
    for (int day = 1; day <= 9; ++day) touch(folder / fmt::format("velmora-2030-01-0{}_10-00-00.db", day));
    auto outcome = run_backup(database, folder, false, 1709622542);
    ASSERT_TRUE(outcome) << outcome.error();
    auto names = backup_names(folder);
    EXPECT_EQ(names.size(), 7u);
    EXPECT_TRUE(names.contains("velmora-2024-03-05_07-09-02.db"));
    EXPECT_TRUE(names.contains("velmora-2030-01-09_10-00-00.db"));
    EXPECT_FALSE(names.contains("velmora-2030-01-03_10-00-00.db"));
    EXPECT_EQ(integrity(folder / "velmora-2024-03-05_07-09-02.db"), "ok");
}

TEST_F(BackupTest, HistoryListsTheNewestFifty) {
    std::string values;
    for (int i = 1; i <= 60; ++i) values += fmt::format("{}('d{}', {}, 1, 'm')", i > 1 ? "," : "", i, i * 10);
    exec("INSERT INTO backup_history(destination, created_at, success, message) VALUES " + values);
    auto history = Json::parse(call("list_backup_history"));
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front()["createdAt"], 600);
    EXPECT_EQ(history.back()["createdAt"], 110);
    for (const auto& entry : history) EXPECT_EQ(entry["success"], true);
}

TEST_F(BackupTest, SampleShopOpenStillBacksUpTheMainFile) {
    exec("INSERT INTO parties(name, created_at) VALUES ('واقعی', 1)");
    ASSERT_TRUE(init_database(database.sample_path()));
    database.set_sample_active(true);
    const fs::path folder = temp.path() / "out";
    ASSERT_TRUE(call("set_backup_destination", Json({{"destination", folder.string()}}).dump()) == "null");
    auto answer = Json::parse(call("run_backup_now"));
    EXPECT_EQ(scalar_on(answer["destination"].get<std::string>(), "SELECT name FROM parties"), "واقعی");
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT count(*) FROM backup_history"), "0");
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT value FROM quorva_settings WHERE key='backup_destination'"),
              "");
    EXPECT_EQ(Json::parse(call("list_backup_history")).size(), 1u);
}

// The hourly cycle driven step by step with a clock of our own.
TEST_F(BackupTest, DailyCycleBacksUpOncePerDayAfterAnyBackupOrRestore) {
    documents_host.documents = temp.path() / "Documents";
    const fs::path folder = temp.path() / "Documents" / "Velmora Backups";
    std::int64_t clock = 1709622542;
    auto env = environment(&clock);
    auto rows = [&] { return scalar("SELECT count(*) FROM backup_history"); };

    // An empty history: the first cycle backs up, with the automatic message.
    auto first = run_auto_backup_cycle(database, env);
    ASSERT_TRUE(first && *first) << (first ? first->error() : "no backup");
    EXPECT_EQ((*first)->message, kAutomatic);
    EXPECT_TRUE(fs::exists(folder / "velmora-2024-03-05_07-09-02.db"));

    struct Step {
        std::int64_t advance;
        bool manual_backup;
        bool expect_backup;
    };
    const Step steps[] = {
        {3600, false, false},              // an hour later: not due
        {86400 - 3600 - 1, false, false},  // one second short of a day
        {1, false, true},                  // a full day after the last
        {23 * 3600, true, false},          // a manual backup 23 hours later...
        {3600, false, false},              // ...moves the next automatic one
        {23 * 3600, false, true},          // to a day after the manual one
    };
    int expected_rows = 1;
    for (const Step& step : steps) {
        clock += step.advance;
        if (step.manual_backup) {
            ASSERT_TRUE(run_backup(database, folder, false, clock));
            ++expected_rows;
            continue;
        }
        auto cycle = run_auto_backup_cycle(database, env);
        EXPECT_EQ(cycle.has_value(), step.expect_backup) << "at +" << clock - 1709622542;
        if (cycle) {
            EXPECT_TRUE(*cycle);
            ++expected_rows;
        }
        EXPECT_EQ(rows(), std::to_string(expected_rows));
    }

    // A newest row in the future (the clock was set back): nothing until a day past it.
    exec(fmt::format("INSERT INTO backup_history(destination, created_at, success, message) VALUES ('x', {}, 1, 'm')",
                     clock + 5000));
    clock += 86400;
    EXPECT_FALSE(run_auto_backup_cycle(database, env));
    clock += 5000;
    EXPECT_TRUE(run_auto_backup_cycle(database, env));
}

// A history row dated after now (from a clock that was once ahead, or brought
// in by a restore) is not counted: the daily backup stays due a day after the
// newest row that is not in the future.
TEST_F(BackupTest, DailyCycleIgnoresHistoryRowsDatedAfterNow) {
    documents_host.documents = temp.path() / "Documents";
    std::int64_t clock = 1709622542;
    auto env = environment(&clock);
    exec(
        fmt::format("INSERT INTO backup_history(destination, created_at, success, message) VALUES "
                    "('2100.db', 4102444800, 1, 'm'), ('soon.db', {}, 1, 'm'), ('day.db', {}, 1, 'm')",
                    clock + 1, clock - 86400 + 1));
    EXPECT_FALSE(run_auto_backup_cycle(database, env));  // day.db is one second short of a day old
    clock += 1;                                          // soon.db is now, not ahead: it counts
    EXPECT_FALSE(run_auto_backup_cycle(database, env));
    clock += 86399;
    EXPECT_FALSE(run_auto_backup_cycle(database, env));
    clock += 1;  // a day after soon.db; 2100.db still counts for nothing
    auto cycle = run_auto_backup_cycle(database, env);
    ASSERT_TRUE(cycle && *cycle) << (cycle ? cycle->error() : "no backup");
    EXPECT_EQ((*cycle)->message, kAutomatic);
}

TEST_F(BackupTest, DailyCycleNeedsAFolderAndRetriesAMissingOneHourly) {
    std::int64_t clock = 1709622542;
    auto env = environment(&clock);
    // No stored folder and no Documents: never, though a manual backup still works.
    EXPECT_FALSE(run_auto_backup_cycle(database, env));
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "0");
    EXPECT_NE(call("run_backup_now").find("\"success\":true"), std::string::npos);

    // A stored folder on a drive that is not there: each cycle fails silently.
    exec("DELETE FROM backup_history");
    touch(temp.path() / "drive");
    const fs::path folder = temp.path() / "drive" / "backups";
    ASSERT_EQ(call("set_backup_destination", Json({{"destination", folder.string()}}).dump()), "null");
    for (int hour = 0; hour < 3; ++hour, clock += 3600) {
        auto cycle = run_auto_backup_cycle(database, env);
        ASSERT_TRUE(cycle);
        EXPECT_FALSE(*cycle);
        EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "0");
    }
    // The drive is back: the next cycle makes the backup.
    fs::remove(temp.path() / "drive");
    auto cycle = run_auto_backup_cycle(database, env);
    ASSERT_TRUE(cycle && *cycle);
    EXPECT_EQ(scalar("SELECT message FROM backup_history"), kAutomatic);
}

// A daily backup whose folder cannot be written is listed as failed, once, with
// the time of its newest attempt; the successful rows and the hourly retry stay
// as they were.
TEST_F(BackupTest, FailedDailyBackupIsListedAsTheLastRun) {
    ASSERT_TRUE(init_database(database.sample_path()));
    database.set_sample_active(true);  // the failure still belongs to velmora.db
    touch(temp.path() / "drive");
    const fs::path folder = temp.path() / "drive" / "backups";
    exec(
        fmt::format("INSERT INTO quorva_settings(key, value) VALUES ('backup_destination', ' {} ') "
                    "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                    folder.string()));
    exec("INSERT INTO backup_history(destination, created_at, success, message) VALUES ('old.db', 1000, 1, 'm')");
    std::int64_t clock = 1709622542;
    auto env = environment(&clock);
    auto history = [&] { return Json::parse(call("list_backup_history")); };

    for (int hour = 0; hour < 3; ++hour, clock += 3600) {
        SCOPED_TRACE(hour);
        auto cycle = run_auto_backup_cycle(database, env);
        ASSERT_TRUE(cycle);
        ASSERT_FALSE(*cycle);
        auto list = history();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["id"], kAutoBackupFailureId);
        EXPECT_EQ(list[0]["success"], false);
        EXPECT_EQ(list[0]["createdAt"], clock);
        EXPECT_EQ(list[0]["destination"], folder.string());
        EXPECT_EQ(list[0]["message"].get<std::string>(), "پشتیبانگیری خودکار روزانه ناموفق بود: " + cycle->error());
        EXPECT_TRUE(list[0]["message"].get<std::string>().find("ساخت پوشه مقصد پشتیبان ناموفق بود") !=
                    std::string::npos);
        EXPECT_EQ(list[1]["destination"], "old.db");
        EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
    }
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT count(*) FROM quorva_settings WHERE key='auto_backup_failure'"),
              "0");

    // The drive is back: the backup is made at the next cycle and listed first.
    fs::remove(temp.path() / "drive");
    auto cycle = run_auto_backup_cycle(database, env);
    ASSERT_TRUE(cycle && *cycle);
    auto list = history();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["success"], true);
    EXPECT_EQ(list[0]["message"], kAutomatic);
    EXPECT_EQ(list[1]["success"], false);
    EXPECT_EQ(list[1]["createdAt"], clock - 3600);

    // An entry that is not well formed is left out, never a broken answer.
    for (std::string_view value : {"{", "{\"destination\":\"d\",\"createdAt\":\"x\",\"message\":\"m\"}", "[]"}) {
        exec(fmt::format("UPDATE quorva_settings SET value='{}' WHERE key='auto_backup_failure'", value));
        EXPECT_EQ(history().size(), 2u) << value;
    }
}

TEST_F(BackupTest, DailyCycleWithSampleShopOpenWritesIntoTheMainFile) {
    ASSERT_TRUE(init_database(database.sample_path()));
    database.set_sample_active(true);
    documents_host.documents = temp.path() / "Documents";
    std::int64_t clock = 1709622542;
    auto cycle = run_auto_backup_cycle(database, environment(&clock));
    ASSERT_TRUE(cycle && *cycle);
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), "1");
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT count(*) FROM backup_history"), "0");
}

// Writers keep writing while copies are made; every write that succeeded is in
// the main file afterwards, and every copy is whole.
TEST_F(BackupTest, ConcurrentWritesDuringBackupsLoseNothing) {
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 20000) INSERT INTO parties(name, "
        "address, created_at) SELECT 'p' || i, hex(randomblob(64)), 1 FROM n");
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        auto connection = connect_main();
        while (!stop) {
            if (db::execute(connection, "INSERT INTO parties(name, created_at) VALUES ('w', 2)")) ++written;
        }
    });
    const fs::path folder = temp.path() / "out";
    int copies = 0;
    for (std::int64_t second = 0; second < 5; ++second) {
        auto outcome = run_backup(database, folder, false, 1709622542 + second);
        ASSERT_TRUE(outcome) << outcome.error();
        ++copies;
        EXPECT_EQ(integrity(outcome->destination), "ok");
    }
    stop = true;
    writer.join();
    EXPECT_GT(written.load(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM parties WHERE created_at=2"), std::to_string(written.load()));
    EXPECT_EQ(scalar("SELECT count(*) FROM backup_history"), std::to_string(copies));
}

// A backup killed at any moment leaves the main file whole and no partial copy
// under a backup's name or in the history.
TEST_F(BackupTest, KillingABackupMidCopyLeavesOnlyWholeCopies) {
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 40000) INSERT INTO parties(name, "
        "address, created_at) SELECT 'p' || i, hex(randomblob(100)), 1 FROM n");
    const fs::path folder = temp.path() / "out";
    std::mt19937 random(4242);
    for (int round = 0; round < 6; ++round) {
        testing::kill_child_after({"backup", database.data_dir.string(), folder.string()},
                                  std::chrono::milliseconds(random() % 200));
    }
    EXPECT_EQ(integrity(database.main_path()), "ok");
    EXPECT_EQ(scalar("SELECT count(*) FROM parties"), "40000");
    int whole = 0;
    for (const auto& name : backup_names(folder)) {
        if (!is_backup_file_name(name)) {
            EXPECT_NE(name.find(".partial-"), std::string::npos) << name;
            continue;
        }
        ++whole;
        EXPECT_EQ(integrity(folder / name), "ok") << name;
        EXPECT_EQ(scalar_on(folder / name, "SELECT count(*) FROM parties"), "40000") << name;
    }
    EXPECT_LE(whole, 7);
    // Every listed backup that is still kept is a whole copy.
    auto history = Json::parse(call("list_backup_history"));
    for (const auto& entry : history) {
        const fs::path file = entry["destination"].get<std::string>();
        if (fs::exists(file)) {
            EXPECT_EQ(integrity(file), "ok") << file;
        }
    }
}

// ---- Backups beside the commands ----

// Holds the process's next VACUUM INTO once it reads its source (its moment is
// fixed), until released. It works through SQLite's hooks on every connection
// opened while it is armed, so the copy runs the program's own code unchanged.
// A wait that nobody ends gives up after a minute.
class CopyHold {
public:
    CopyHold() {
        active_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hook));
    }
    ~CopyHold() {
        release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&hook));
        active_ = nullptr;
    }
    CopyHold(const CopyHold&) = delete;
    CopyHold& operator=(const CopyHold&) = delete;

    // Waits until a copy is held.
    bool await_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static int hook(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, on_statement, nullptr);
        sqlite3_progress_handler(db, 8, on_progress, db);
        return SQLITE_OK;
    }
    // Marks the connection that runs a VACUUM INTO on this thread, while it runs.
    static int on_statement(unsigned type, void* /*context*/, void* statement, void* /*detail*/) {
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        const char* sql = sqlite3_sql(stmt);
        if (sql != nullptr && std::string_view(sql).starts_with("VACUUM INTO"))
            copying_ = type == SQLITE_TRACE_STMT ? sqlite3_db_handle(stmt) : nullptr;
        return 0;
    }
    static int on_progress(void* db) {
        CopyHold* hold = active_;
        if (hold == nullptr || copying_ != db) return 0;
        if (sqlite3_txn_state(static_cast<sqlite3*>(db), "main") < SQLITE_TXN_READ) return 0;
        copying_ = nullptr;
        hold->hold();
        return 0;
    }
    void hold() {
        std::unique_lock lock(mutex_);
        if (held_) return;  // only the first copy
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    }

    static inline std::atomic<CopyHold*> active_{nullptr};
    static inline thread_local void* copying_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

class BesideBackupTest : public BackupTest {
protected:
    // velmora.db becomes a small generated shop: a year of trade.
    void use_generated_shop() {
        const fs::path shop = temp.path() / "generated.db";
        ASSERT_TRUE(bench::generate_shop(shop, bench::kYearOfSmallShop));
        for (std::string_view suffix : {"", "-wal", "-shm"}) {
            fs::path from = shop, into = database.main_path();
            from += std::string(suffix);
            into += std::string(suffix);
            fs::remove(into);
            if (fs::exists(from)) fs::rename(from, into);
        }
    }

    // Posts a command; its label joins the log when the answer comes.
    std::shared_future<Answer> post(std::string_view name, const Json& arguments, std::string label) {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::shared_future<Answer> future = promise->get_future().share();
        EXPECT_TRUE(dispatcher.dispatch(name, Payload::json(arguments.dump()),
                                        [log = log, promise, label = std::move(label)](Answer answer) {
                                            log->add(label);
                                            promise->set_value(std::move(answer));
                                        }));
        return future;
    }
    // Whether the answer comes (a wrong order keeps it waiting for the held copy,
    // which gives up after a minute).
    static bool answered_in_time(const std::shared_future<Answer>& answer) {
        return answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    }
    // Whether the answer comes within a moment. A right order never answers it
    // while the copy is held, so passing never depends on the moment's length.
    static bool answered_soon(const std::shared_future<Answer>& answer) {
        return answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    }
    static Json party(std::string_view name) { return Json{{"input", {{"name", name}, {"kind", "customer"}}}}; }
    std::string parties_named(const fs::path& file, std::string_view name) {
        return scalar_on(file, fmt::format("SELECT count(*) FROM parties WHERE name='{}'", name));
    }
    // A backup file holds a whole shop whose books are kept.
    void expect_whole_shop(const fs::path& file) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(integrity(file), "ok");
        ASSERT_TRUE(testing::is_shop(file));
        testing::expect_books_kept(file);
    }

    // The order the answers came in; shared with the responders, which may outlive
    // a test that failed.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> answered;
        void add(std::string label) {
            std::lock_guard lock(mutex);
            answered.push_back(std::move(label));
        }
        std::vector<std::string> all() {
            std::lock_guard lock(mutex);
            return answered;
        }
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

// A manual backup holds no save up: saves posted while the copy is held open
// mid-read are answered before it, and the copy is the shop as it stood when the
// copy began, whole, with its history row written after it.
TEST_F(BesideBackupTest, SavesDuringABackupAreAnsweredBeforeItAndTheCopyIsOneMoment) {
    use_generated_shop();
    const std::int64_t product = std::stoll(scalar("SELECT max(id) FROM products"));
    const std::int64_t invoices = std::stoll(scalar("SELECT count(*) FROM invoices"));
    const Json line{{"productId", product}, {"quantity", 1000}, {"unitPrice", 50}};
    const Json paid{{"accountId", 1}, {"amount", 50}};
    const Json invoice{
        {"input", {{"kind", "purchase"}, {"at", unix_now() - 100}, {"items", {line}}, {"payments", {paid}}}}};
    CopyHold hold;
    auto backup = post("run_backup_now", Json::object(), "backup");
    ASSERT_TRUE(hold.await_held());
    auto saved_invoice = post("save_invoice", invoice, "save_invoice");
    auto saved_party = post("save_party", party("در میان پشتیبان"), "save_party");
    ASSERT_TRUE(answered_in_time(saved_invoice) && answered_in_time(saved_party)) << "a save waited for the backup";
    ASSERT_TRUE(saved_invoice.get()) << saved_invoice.get().error();
    ASSERT_TRUE(saved_party.get()) << saved_party.get().error();
    hold.release();
    const Answer& outcome = backup.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_THAT(log->all(), ::testing::ElementsAre("save_invoice", "save_party", "backup"));

    const Json reply = std::get<Json>(outcome->body);
    EXPECT_EQ(reply["message"], kManual);
    const fs::path copy = reply["destination"].get<std::string>();
    expect_whole_shop(copy);
    EXPECT_EQ(parties_named(copy, "در میان پشتیبان"), "0");
    EXPECT_EQ(scalar_on(copy, "SELECT count(*) FROM invoices"), std::to_string(invoices));
    EXPECT_EQ(parties_named(database.main_path(), "در میان پشتیبان"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), std::to_string(invoices + 1));
    EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM backup_history WHERE destination='{}' AND message='{}'",
                                 copy.string(), kManual)),
              "1");
}

// The daily backup, as its thread runs a cycle among the commands, holds no save
// up either, and writes its history row after its copy.
TEST_F(BesideBackupTest, SavesDuringTheDailyBackupAreAnsweredBeforeItEnds) {
    use_generated_shop();
    documents_host.documents = temp.path() / "Documents";
    AutoBackupEnvironment daily{
        unix_now, [this] { return documents_host.documents; },
        [this](const std::function<void(const WriteTurn&)>& cycle) { dispatcher.run_copy(cycle); }};
    CopyHold hold;
    std::optional<Result<BackupOutcome>> outcome;
    std::thread thread([&] {
        outcome = run_auto_backup_turn(database, daily);
        log->add("daily backup");
    });
    bool saved_while_held = false;
    if (hold.await_held()) {
        auto saved = post("save_party", party("در میان پشتیبان روزانه"), "save_party");
        saved_while_held = answered_in_time(saved) && saved.get();
    }
    hold.release();
    thread.join();
    EXPECT_TRUE(saved_while_held) << "a save waited for the daily backup";
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no backup");
    EXPECT_THAT(log->all(), ::testing::ElementsAre("save_party", "daily backup"));
    const fs::path copy = (*outcome)->destination;
    expect_whole_shop(copy);
    EXPECT_EQ(parties_named(copy, "در میان پشتیبان روزانه"), "0");
    EXPECT_EQ(parties_named(database.main_path(), "در میان پشتیبان روزانه"), "1");
    EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM backup_history WHERE destination='{}' AND message='{}'",
                                 copy.string(), kAutomatic)),
              "1");
}

// A restore posted while a backup copies waits for the copy and its history row;
// a save posted after the restore waits for the restore. The copy's history row
// and the save made during the copy are in the shop the restore replaced (its
// safety copy); the save after it is in the restored shop.
TEST_F(BesideBackupTest, ARestorePostedDuringABackupWaitsForItAndHoldsWhatComesAfter) {
    use_generated_shop();
    auto picked = run_backup(database.main_only(), temp.path() / "picked", false, unix_now() - 2 * 86400);
    ASSERT_TRUE(picked) << picked.error();
    CopyHold hold;
    auto backup = post("run_backup_now", Json::object(), "backup");
    ASSERT_TRUE(hold.await_held());
    auto before = post("save_party", party("پیش از بازیابی"), "save before");
    ASSERT_TRUE(answered_in_time(before)) << "a save waited for the backup";
    auto restore = post("restore_backup", Json{{"source", picked->destination}}, "restore");
    auto after = post("save_party", party("پس از بازیابی"), "save after");
    EXPECT_FALSE(answered_soon(restore));
    EXPECT_FALSE(answered_soon(after));
    hold.release();
    for (const auto* answer : {&backup, &before, &restore, &after}) ASSERT_TRUE(answer->get()) << answer->get().error();
    EXPECT_THAT(log->all(), ::testing::ElementsAre("save before", "backup", "restore", "save after"));

    const fs::path copy = std::get<Json>(backup.get()->body)["destination"].get<std::string>();
    expect_whole_shop(copy);
    EXPECT_EQ(parties_named(copy, "پیش از بازیابی"), "0");
    fs::path safety;
    for (const auto& entry : fs::directory_iterator(database.data_dir / "backups"))
        if (entry.path().filename().string().starts_with("before-restore-")) safety = entry.path();
    ASSERT_FALSE(safety.empty());
    EXPECT_EQ(parties_named(safety, "پیش از بازیابی"), "1");
    EXPECT_EQ(
        scalar_on(safety, fmt::format("SELECT count(*) FROM backup_history WHERE destination='{}'", copy.string())),
        "1");
    EXPECT_EQ(parties_named(database.main_path(), "پیش از بازیابی"), "0");
    EXPECT_EQ(parties_named(database.main_path(), "پس از بازیابی"), "1");
    EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM backup_history WHERE destination='{}'", copy.string())), "0");
}

}  // namespace
}  // namespace velmora

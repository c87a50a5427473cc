// The sample shop: opening, reopening, rebuilding and leaving it, the offer to a
// new user, and start-up with a sample shop left open or damaged.
#include <fstream>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "commands/sample.hpp"
#include "database/migrations.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs the sample commands through the fixture's dispatcher and compares three kinds of evidence:
// the JSON answers, the rows of the real shop beside those of the sample file, and what lies in
// the data folder. `call()` follows whichever shop is active, while `scalar()` reads the real shop
// and `sample_scalar()` the sample file, so a switch that went wrong shows as a difference between
// them. A rebuild must not leave `kBuildingName` behind. The start-up test goes without the
// fixture and calls `prepare_data` twice on a folder of its own.
constexpr std::string_view kBuildingName = "sample-building.db";

// Has a window labelled "main" and no other; the tests read title changes back from `titles`.
class WindowedHost : public testing::FakeHost {
public:
    bool has_window(std::string_view label) override { return label == "main"; }
};

class SampleTest : public testing::CoreTest {
protected:
    // Set in the constructor body, when `windowed` already exists and before a test can call its
    // first command.
    SampleTest() { dispatcher.set_host(&windowed); }
    WindowedHost windowed;
    std::string status() { return call("get_sample_status"); }
    // Goes to the sample file by path, so the answer does not depend on which shop is active.
    std::string sample_scalar(std::string_view sql) { return scalar_on(database.sample_path(), sql); }
};

TEST_F(SampleTest, OfferIsDueOnlyToANewEmptyShop) {
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":true})");
    // Accounts and categories of a fresh file do not count as records.
    exec("INSERT INTO accounts(name, kind, created_at) VALUES ('دیگر', 'cash', 1)");
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":true})");
    // One party is enough to make the shop count as used, and deleting it below makes the offer
    // due again but for `setup_done`.
    exec("INSERT INTO parties(name, created_at) VALUES ('مشتری', 1)");
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":false})");
    exec("DELETE FROM parties");
    exec("INSERT INTO quorva_settings(key, value) VALUES ('setup_done', '1')");
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":false})");
    // The value decides, not the row: '0' counts the same as having no `setup_done` at all.
    exec("UPDATE quorva_settings SET value='0' WHERE key='setup_done'");
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":true})");
    // Turning the offer down answers it for good.
    EXPECT_EQ(call("leave_sample"), "null");
    // `exists` is still false: leaving with no sample open is accepted and creates no file.
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":false})");
}

TEST_F(SampleTest, OpeningBuildsTheShopAndSwitchesEveryCommandToIt) {
    // With `fresh` false and no sample file yet, the shop is built all the same.
    EXPECT_EQ(call("open_sample", R"({"fresh":false})"), "null");
    EXPECT_EQ(status(), R"({"active":true,"exists":true,"welcomeDue":false})");
    EXPECT_EQ(setting("sample_open"), "1");
    EXPECT_EQ(setting("welcome_done"), "1");
    // Must stop the test here, since `back()` on an empty list is undefined.
    ASSERT_FALSE(windowed.titles.empty());
    EXPECT_EQ(windowed.titles.back(), std::make_pair(std::string("main"), std::string(kSampleShopName)));
    EXPECT_FALSE(fs::exists(database.data_dir / kBuildingName));
    EXPECT_EQ(sample_scalar("PRAGMA integrity_check"), "ok");
    // Rows come in key order: currency_unit, quorva_name, setup_done, shop_phone, hence toman, the
    // name, 1 and the phone.
    EXPECT_EQ(sample_scalar("SELECT group_concat(value, '|') FROM (SELECT value FROM quorva_settings WHERE key IN "
                            "('quorva_name','shop_phone','currency_unit','setup_done') ORDER BY key)"),
              "toman|" + std::string(kSampleShopName) + "|1|" + std::string(kSampleShopPhone));
    // Commands now read and write the sample shop, and the real shop is untouched.
    EXPECT_EQ(Json::parse(call("list_parties")).size(), 8u);
    EXPECT_EQ(scalar("SELECT count(*) FROM parties"), "0");
    // The answer is the new row's id: 9, after the eight sample parties.
    EXPECT_EQ(call("save_party", R"({"input":{"name":"تمرینی","kind":"customer"}})"), "9");
    EXPECT_EQ(scalar("SELECT count(*) FROM parties"), "0");

    // Leaving keeps the file, and reopening it keeps what was done in it.
    EXPECT_EQ(call("leave_sample"), "null");
    EXPECT_EQ(status(), R"({"active":false,"exists":true,"welcomeDue":false})");
    EXPECT_EQ(setting("sample_open"), "0");
    EXPECT_EQ(windowed.titles.back(), std::make_pair(std::string("main"), std::string("ولمورا")));
    EXPECT_EQ(Json::parse(call("list_parties")).size(), 0u);
    EXPECT_EQ(call("open_sample", R"({"fresh":false})"), "null");
    // Still 1, so `fresh` false opened the existing file and did not build it again.
    EXPECT_EQ(sample_scalar("SELECT count(*) FROM parties WHERE name='تمرینی'"), "1");
    EXPECT_EQ(call("open_sample", R"({"fresh":"no"})"),
              "error: invalid args `fresh` for command `open_sample`: invalid type: string \"no\", expected a boolean");
}

// Rebuilding while the shop is open: a connection held across the rebuild (a
// command in flight) keeps a whole file, and the next one sees the new shop.
TEST_F(SampleTest, RebuildWhileOpenNeverLeavesAMissingOrHalfBuiltFile) {
    ASSERT_EQ(call("open_sample", R"({"fresh":false})"), "null");
    ASSERT_EQ(call("save_party", R"({"input":{"name":"تمرینی","kind":"customer"}})"), "9");
    // Stays open until the test ends, so the file is in use during the whole rebuild.
    auto in_flight = connect(database.sample_path());
    EXPECT_EQ(call("open_sample", R"({"fresh":true})"), "null");
    // Counted on the connection opened before the rebuild: 8 and not 9, so it too sees the new
    // content.
    auto parties = db::query_int64(in_flight, "SELECT count(*) FROM parties");
    ASSERT_TRUE(parties) << parties.error();
    EXPECT_EQ(*parties, 8);
    EXPECT_EQ(sample_scalar("SELECT count(*) FROM parties WHERE name='تمرینی'"), "0");
    EXPECT_EQ(sample_scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Json::parse(call("list_parties")).size(), 8u);
    EXPECT_EQ(status(), R"({"active":true,"exists":true,"welcomeDue":false})");
    EXPECT_FALSE(fs::exists(database.data_dir / kBuildingName));
    EXPECT_FALSE(fs::exists(database.data_dir / "sample-building.db-wal"));
}

TEST_F(SampleTest, RebuildWhenClosedReplacesTheFileAndItsCompanions) {
    ASSERT_EQ(call("open_sample", R"({"fresh":false})"), "null");
    ASSERT_EQ(call("leave_sample"), "null");
    // Leftovers: a stray log of the old file and a half-built file of a failed attempt.
    std::ofstream(database.data_dir / "sample.db-wal") << "stale";
    // A plain file in the building place must be cleared away, unlike the folder in
    // `FailedBuildLeavesEverythingAsItWas`.
    std::ofstream(database.data_dir / kBuildingName) << "half built";
    EXPECT_EQ(call("open_sample", R"({"fresh":true})"), "null");
    EXPECT_EQ(sample_scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sample_scalar("SELECT count(*) FROM products"), "23");
    EXPECT_FALSE(fs::exists(database.data_dir / kBuildingName));
}

TEST_F(SampleTest, BothSwitchKeysAreWrittenOrNeither) {
    // Refuses `welcome_done` alone; `sample_open` could be written, so a count of 0 below shows
    // that the two stand or fall together.
    exec(
        "CREATE TRIGGER refuse_welcome BEFORE INSERT ON quorva_settings WHEN NEW.key='welcome_done' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(call("open_sample", R"({"fresh":false})"), "error: ذخیره تنظیمات ناموفق بود: refused");
    EXPECT_EQ(scalar("SELECT count(*) FROM quorva_settings WHERE key IN ('sample_open','welcome_done')"), "0");
    // `exists` is true because the file was built before the settings were refused; the switch did
    // not happen and the offer stays due.
    EXPECT_EQ(status(), R"({"active":false,"exists":true,"welcomeDue":true})");
    EXPECT_EQ(Json::parse(call("list_parties")).size(), 0u);
}

TEST_F(SampleTest, RemovingFilesSkipsMissingOnesAndStopsAtOneThatWillNotGo) {
    // There is no x.db-wal at first, which is the missing file to be skipped.
    const fs::path path = temp.path() / "x.db";
    std::ofstream(path) << "a";
    std::ofstream(temp.path() / "x.db-shm") << "b";
    EXPECT_TRUE(remove_sample_files(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(temp.path() / "x.db-shm"));

    // x.db is gone by now, so the error can only come from this companion, a folder that is not
    // empty.
    fs::create_directories(temp.path() / "x.db-wal" / "inside");
    auto removed = remove_sample_files(path);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with("پاک کردن فروشگاه نمونه قبلی ناموفق بود: ")) << removed.error();
}

TEST_F(SampleTest, FailedBuildLeavesEverythingAsItWas) {
    // The building file's place is taken by a folder that cannot be removed.
    fs::create_directories(database.data_dir / kBuildingName / "inside");
    auto answer = call("open_sample", R"({"fresh":true})");
    EXPECT_TRUE(answer.starts_with("error: پاک کردن فروشگاه نمونه قبلی ناموفق بود: ")) << answer;
    // A failed attempt does not count as an answer to the offer.
    EXPECT_EQ(status(), R"({"active":false,"exists":false,"welcomeDue":true})");
    EXPECT_EQ(scalar("SELECT count(*) FROM quorva_settings WHERE key='sample_open'"), "0");
}

// Start-up reopens a sample shop left open, and never lets a bad one keep the
// real shop from opening.
TEST(SampleStartup, ReopensOnlyAWholeSampleShopLeftOpen) {
    // One start-up: the stored `sample_open` value, the state of sample.db, and whether the sample
    // shop should be active afterwards.
    struct Case {
        const char* name;
        const char* sample_open;  // nullptr: no row
        enum { Good, Garbage, Folder, Missing } sample;
        bool active;
    };
    const Case cases[] = {
        {"left open", "1", Case::Good, true},
        {"left closed", "0", Case::Good, false},
        {"no key", nullptr, Case::Good, false},
        {"not exactly 1", " 1", Case::Good, false},
        {"damaged sample file", "1", Case::Garbage, false},
        {"sample is a folder", "1", Case::Folder, false},
        {"sample deleted by hand", "1", Case::Missing, false},
    };
    for (const Case& c : cases) {
        testing::TempDir temp;
        const fs::path dir = temp.path() / "data";
        // The first call only creates velmora.db, so that the row can be put in; the later call is
        // the start-up being tested.
        ASSERT_TRUE(prepare_data(dir));
        {
            // The block closes this connection before the second start-up.
            auto main = open_connection(dir / "velmora.db");
            ASSERT_TRUE(main);
            if (c.sample_open) {
                ASSERT_TRUE(db::execute(*main, "INSERT INTO quorva_settings VALUES ('sample_open', ?1)",
                                        {std::string_view(c.sample_open)}));
            }
        }
        const fs::path sample = dir / "sample.db";
        if (c.sample == Case::Good) {
            // A file with the schema and no sample records is whole enough to be reopened.
            ASSERT_TRUE(init_database(sample));
        }
        if (c.sample == Case::Garbage) std::ofstream(sample) << std::string(8192, 'x');
        if (c.sample == Case::Folder) fs::create_directories(sample);
        auto database = prepare_data(dir);
        // Must succeed in every case, even with a damaged sample: the real shop opens instead.
        ASSERT_TRUE(database) << c.name << ": " << database.error();
        EXPECT_EQ(database->sample_active(), c.active) << c.name;
        EXPECT_EQ(database->active_path(), c.active ? sample : dir / "velmora.db") << c.name;
    }
}

}  // namespace
}  // namespace velmora

// The sample shop: building or reopening sample.db with demo data, leaving it,
// and the status the pages read at start.
#include "commands/sample.hpp"

#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "commands/backup.hpp"
#include "commands/window.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"
#include "demo/demo.hpp"
#include "ledger/ledger.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvoiceNote =
    "کالاهای فروختهشده 12 ماه گارانتی تعویض دارند. اجرت نصب پس از انجام کار برگشت داده نمیشود.";
constexpr std::string_view kSaveFailed = "ذخیره فروشگاه نمونه ناموفق بود";

// One build at a time: two would share the building file.
std::mutex build_mutex;

// Folds the write-ahead log into the file, so that the file alone holds the shop.
Status checkpoint(db::Connection& connection) {
    VTRY(db::Statement stmt, connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    VTRY(bool row, stmt.step());
    if (!row) return {};
    VTRY(std::int64_t busy, stmt.get_int64(0));
    if (busy != 0) return fail("database is locked");
    return {};
}

Status build_into(const fs::path& building, std::int64_t now) {
    VCHECK(remove_sample_files(building));
    VCHECK(init_database(building));
    VTRY(db::Connection connection, open_connection(building));
    VCHECK(demo::seed_demo(connection, now));
    VCHECK(set_setting(connection, kQuorvaNameKey, kSampleShopName));
    VCHECK(set_setting(connection, kShopPhoneKey, kSampleShopPhone));
    VCHECK(set_setting(connection, kShopAddressKey, kSampleShopAddress));
    VCHECK(set_setting(connection, kInvoiceNoteKey, kInvoiceNote));
    VCHECK(set_setting(connection, kCurrencyUnitKey, "toman"));
    VCHECK(set_setting(connection, kSetupDoneKey, "1"));
    if (auto folded = checkpoint(connection); !folded) return fail(format_error_text(kSaveFailed, folded.error()));
    connection.close();
    std::error_code error;
    fs::path wal = building;
    wal += "-wal";
    if (fs::exists(wal, error) && fs::file_size(wal, error) > 0 && !error)
        return fail(format_error_text(kSaveFailed, "the write-ahead log was not folded into the file"));
    return {};
}

// Puts the finished building file in the place of sample.db.
Status put_in_place(const Database& database, const fs::path& building) {
    const fs::path sample = database.sample_path();
    std::error_code error;
    if (database.sample_active() && fs::is_regular_file(sample, error)) {
        // No command runs beside this one, but a connection from outside the
        // commands (the window's title read at the hand-over) may have sample.db
        // open: its files cannot be swapped under it. The new shop is copied in
        // through SQLite, so such a reader sees the old shop until the copy
        // commits and the new one after.
        VTRY(db::Connection from, open_connection(building));
        VTRY(db::Connection into, open_connection(sample));
        auto copied = online_copy(from, into);
        if (!copied) return fail(format_error_text(kSaveFailed, copied.error().cause));
        from.close();
        into.close();
        (void)remove_sample_files(building);
        return {};
    }
    VCHECK(remove_sample_files(sample));
    fs::rename(building, sample, error);
    if (error) return fail(format_error_text(kSaveFailed, error.message()));
    return {};
}

// Writes the switch into the main file, both keys or neither.
Status mark_sample_open(const Database& database) {
    VTRY(db::Connection main, open_connection(database.main_path()));
    db::Transaction transaction(main);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kSettingWriteFailed, begun.error()));
    VCHECK(set_setting(main, kSampleOpenKey, "1"));
    VCHECK(set_setting(main, kWelcomeDoneKey, "1"));
    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text(kSettingWriteFailed, committed.error()));
    database.set_sample_active(true);
    return {};
}

}  // namespace

Status remove_sample_files(const fs::path& path) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
        fs::path file = path;
        file += std::string(suffix);
        std::error_code error;
        fs::remove(file, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return fail(format_error_text("پاک کردن فروشگاه نمونه قبلی ناموفق بود", error.message()));
    }
    return {};
}

Status build_sample_shop(const Database& database, bool fresh, std::int64_t now) {
    std::lock_guard lock(build_mutex);
    const fs::path sample = database.sample_path();
    std::error_code error;
    if (!fresh && fs::is_regular_file(sample, error)) {
        VCHECK(init_database(sample));
    } else {
        const fs::path building = database.data_dir / kSampleBuildingFileName;
        VCHECK(build_into(building, now));
        VCHECK(put_in_place(database, building));
    }
    return mark_sample_open(database);
}

namespace {

Answer open_sample(Call& call) {
    VTRY(bool fresh, call.args.boolean("fresh"));
    VTRY(Database database, call.database());
    try {
        VCHECK(build_sample_shop(database, fresh, unix_now()));
    } catch (const std::exception& error) {
        return fail(format_error_text("ساخت فروشگاه نمونه ناموفق بود", error.what()));
    }
    if (call.host() != nullptr) refresh_main_title(*call.host(), database);
    return Reply::null();
}

Answer leave_sample(Call& call) {
    VTRY(Database database, call.database());
    {
        VTRY(db::Connection main, open_connection(database.main_path()));
        VCHECK(set_setting(main, kSampleOpenKey, "0"));
        VCHECK(set_setting(main, kWelcomeDoneKey, "1"));
        database.set_sample_active(false);
    }
    if (call.host() != nullptr) refresh_main_title(*call.host(), database);
    return Reply::null();
}

Answer get_sample_status(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection main, open_connection(database.main_path()));
    std::error_code error;
    const bool exists = fs::is_regular_file(fs::symlink_status(database.sample_path(), error));
    bool welcome_due = false;
    VTRY(std::optional<std::string> welcome_done, get_setting(main, kWelcomeDoneKey));
    if (welcome_done != "1") {
        VTRY(std::optional<std::string> setup_done, get_setting(main, kSetupDoneKey));
        if (setup_done != "1") welcome_due = ledger::require_empty_database(main).has_value();
    }
    Json status = Json::object();
    status["active"] = database.sample_active();
    status["exists"] = exists;
    status["welcomeDue"] = welcome_due;
    return Reply::json(std::move(status));
}

}  // namespace

std::vector<CommandSpec> sample_commands() {
    return {
        // Opening, rebuilding and leaving switch every later command to another
        // file: nothing runs beside them.
        {"open_sample", open_sample, Access::alone},
        {"leave_sample", leave_sample, Access::alone},
        {"get_sample_status", get_sample_status, Access::read},
    };
}

}  // namespace velmora

// The automatic daily backup: the hourly cycle, the note a failed cycle leaves
// in velmora.db, and the thread that runs the cycles.
#include "backup/daily.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/text.hpp"
#include "database/settings.hpp"

namespace velmora {

namespace {
constexpr std::string_view kAutomaticFailed = "پشتیبانگیری خودکار روزانه ناموفق بود";
}  // namespace

Status record_auto_backup_failure(const Database& database, std::string_view folder, std::int64_t created_at,
                                  std::string_view cause) {
    const std::string message = format_error_text(kAutomaticFailed, cause);
    VTRY(db::Connection connection, open_connection(database.main_path()));
    // SQLite writes the stored object, so that no text can break its shape.
    auto shaped = [&]() -> Result<std::string> {
        VTRY(db::Statement stmt,
             connection.prepare("SELECT json_object('destination', ?1, 'createdAt', ?2, 'message', ?3)"));
        VCHECK(stmt.bind_all({folder, created_at, std::string_view(message)}));
        VTRY(bool row, stmt.step());
        if (!row) return fail(std::string(db::kNoRows));
        return stmt.get_text(0);
    }();
    if (!shaped) return fail(shaped.error());
    return set_setting(connection, kAutoBackupFailureKey, *shaped);
}

std::optional<Result<BackupOutcome>> run_auto_backup_cycle(const Database& database,
                                                           const AutoBackupEnvironment& environment,
                                                           const WriteTurn& turn) {
    const Database main = database.main_only();
    auto destination = resolve_backup_destination(main, environment.documents);
    if (!destination) return std::nullopt;
    const std::string folder = trim(*destination);
    if (folder.empty()) return std::nullopt;
    const std::int64_t now = environment.clock();
    std::int64_t newest = 0;
    {
        auto connection = open_connection(main.main_path());
        if (!connection) return std::nullopt;
        // A row dated after now (written while the clock was ahead, or brought
        // in by a restored backup) would keep the backup from ever being due.
        auto read = db::query_int64(*connection,
                                    "SELECT COALESCE(MAX(created_at), 0) FROM backup_history "
                                    "WHERE success=1 AND created_at <= ?1",
                                    {now});
        if (!read) return std::nullopt;
        newest = *read;
    }
    // Written so that no subtraction can overflow.
    if (static_cast<__int128>(now) - newest < kAutoBackupDueAfter) return std::nullopt;
    auto outcome = run_backup(main, std::filesystem::path(folder), true, now, turn);
    // A failure that cannot even be remembered stays silent, like any other
    // failure of the cycle; the next cycle tries both again.
    if (!outcome) run_in_turn(turn, [&] { (void)record_auto_backup_failure(main, folder, now, outcome.error()); });
    return outcome;
}

std::optional<Result<BackupOutcome>> run_auto_backup_turn(const Database& database,
                                                          const AutoBackupEnvironment& environment) {
    if (!environment.run_copy) return run_auto_backup_cycle(database, environment);
    std::optional<Result<BackupOutcome>> outcome;
    environment.run_copy([&](const WriteTurn& turn) { outcome = run_auto_backup_cycle(database, environment, turn); });
    return outcome;
}

void start_auto_backup_thread(Database database, AutoBackupEnvironment environment) {
    std::thread([database = std::move(database), environment = std::move(environment)] {
        std::this_thread::sleep_for(std::chrono::seconds(kAutoBackupFirstWait));
        for (;;) {
            (void)run_auto_backup_turn(database, environment);
            std::this_thread::sleep_for(std::chrono::seconds(kAutoBackupInterval));
        }
    }).detach();
}

}  // namespace velmora

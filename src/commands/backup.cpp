// The backup commands: each decodes its arguments, calls the backup rules on
// velmora.db and answers; restore_backup refuses the sample shop and a path that
// names no file before the worker runs.
#include "commands/backup.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "database/settings.hpp"

namespace velmora {

namespace fs = std::filesystem;

Json backup_outcome_json(const BackupOutcome& outcome) {
    Json json = Json::object();
    json["success"] = outcome.success;
    json["message"] = outcome.message;
    json["destination"] = outcome.destination;
    return json;
}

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
        return std::forward<Work>(work)();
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
        VTRY(BackupOutcome outcome, run_backup(main, target, false, unix_now(), call.write_turn()));
        return Reply::json(backup_outcome_json(outcome));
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
        return Reply::json(backup_outcome_json(outcome));
    });
}

// The backup folder always lives in the main file, also while the sample shop is open.
Answer set_backup_destination(Call& call) {
    VTRY(std::string destination, call.args.text("destination"));
    VTRY(Database database, call.database());
    std::string trimmed = trim(destination);
    VTRY(db::Connection connection, open_connection(database.main_path()));
    VCHECK(set_setting(connection, kBackupDestinationKey, trimmed, "ذخیره مقصد پشتیبان ناموفق بود"));
    return Reply::null();
}

}  // namespace

std::vector<CommandSpec> backup_commands() {
    return {
        // A backup reads one moment of the whole file beside the saves, and writes
        // its history row in its write turn.
        {"run_backup_now", run_backup_now, Access::copy},
        {"get_backup_setting", get_backup_setting, Access::read},
        {"set_backup_destination", set_backup_destination, Access::write},
        {"list_backup_history", list_backup_history, Access::read},
        // From its safety copy to its history row, no other command may touch the
        // file, nor a backup read it.
        {"restore_backup", restore_backup, Access::alone},
    };
}

}  // namespace velmora

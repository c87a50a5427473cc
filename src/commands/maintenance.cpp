// reset_database: deletes the active file's invoices, money rows, cheques, stock
// movements and backup history in one transaction.
#include "commands/handlers.hpp"
#include "common/text.hpp"

namespace velmora {
namespace {

// Empties the movement tables of the active file; master data and settings stay.
Answer reset_database(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun)
        return fail(format_error_text("شروع بازنشانی پایگاه داده ناموفق بود", begun.error()));
    if (auto deleted = connection.execute_batch("DELETE FROM transactions;"
                                                "DELETE FROM cheques;"
                                                "DELETE FROM stock_movements;"
                                                "DELETE FROM invoice_items;"
                                                "DELETE FROM invoices;"
                                                "DELETE FROM backup_history;");
        !deleted)
        return fail(format_error_text("پاک کردن دادههای پایگاه داده ناموفق بود", deleted.error()));
    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text("ذخیره بازنشانی پایگاه داده ناموفق بود", committed.error()));
    return Reply::null();
}

}  // namespace

std::vector<CommandSpec> maintenance_commands() { return {{"reset_database", reset_database, Access::write}}; }

}  // namespace velmora

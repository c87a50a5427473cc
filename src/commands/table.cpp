#include "commands/export.hpp"
#include "commands/backup.hpp"
#include "commands/handlers.hpp"
#include "commands/sample.hpp"
#include "ledger/accounts.hpp"
#include "ledger/cheques.hpp"
#include "ledger/money.hpp"
#include "ledger/invoices.hpp"
#include "ledger/parties.hpp"
#include "ledger/products.hpp"
#include "ledger/reports.hpp"

namespace velmora {

std::vector<CommandSpec> core_commands() {
    std::vector<CommandSpec> table;
    for (auto area : {settings_commands, passcode_commands, maintenance_commands, held_commands,
                      ledger::account_commands, ledger::party_commands, ledger::product_commands,
                      ledger::invoice_commands, ledger::money_commands, ledger::cheque_commands,
                      ledger::report_commands, export_commands, backup_commands, sample_commands}) {
        auto commands = area();
        table.insert(table.end(), commands.begin(), commands.end());
    }
    return table;
}

}  // namespace velmora

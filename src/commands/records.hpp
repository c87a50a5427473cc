// The records the pages send for the books, as the dispatcher decodes them:
// each record's fields, and the ledger record it becomes.
#pragma once

#include "commands/args.hpp"
#include "ledger/records.hpp"

namespace velmora {

extern const RecordSpec ACCOUNT_RECORD;          // "struct Account", 6 fields
extern const RecordSpec CATEGORY_RECORD;         // "struct Category", 3 fields
extern const RecordSpec PARTY_RECORD;            // "struct Party", 8 fields
extern const RecordSpec PRODUCT_RECORD;          // "struct Product", 10 fields
extern const RecordSpec INVOICE_ITEM_RECORD;     // "struct InvoiceItemInput", 4 fields
extern const RecordSpec INVOICE_PAYMENT_RECORD;  // "struct InvoicePaymentInput", 2 fields
extern const RecordSpec INVOICE_RECORD;          // "struct InvoiceInput", 7 fields
extern const RecordSpec TRANSACTION_RECORD;      // "struct Transaction", 20 fields
extern const RecordSpec CHEQUE_RECORD;           // "struct Cheque", 14 fields

// A record decoded against its field list; the fields the ledger does not use are dropped.
ledger::Account account_from(const Record& r);
ledger::Category category_from(const Record& r);
ledger::Party party_from(const Record& r);
ledger::Product product_from(const Record& r);
ledger::InvoiceItemInput invoice_item_from(const Record& r);
ledger::InvoicePaymentInput invoice_payment_from(const Record& r);
ledger::InvoiceInput invoice_input_from(const Record& r);
ledger::Transaction transaction_from(const Record& r);
ledger::Cheque cheque_from(const Record& r);

}  // namespace velmora

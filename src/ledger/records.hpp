// The records the pages send for the books, as the dispatcher decodes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"

namespace velmora::ledger {

extern const RecordSpec ACCOUNT_RECORD;   // "struct Account", 6 fields
extern const RecordSpec CATEGORY_RECORD;  // "struct Category", 3 fields
extern const RecordSpec PARTY_RECORD;     // "struct Party", 8 fields
extern const RecordSpec PRODUCT_RECORD;   // "struct Product", 10 fields
extern const RecordSpec INVOICE_ITEM_RECORD;     // "struct InvoiceItemInput", 4 fields
extern const RecordSpec INVOICE_PAYMENT_RECORD;  // "struct InvoicePaymentInput", 2 fields
extern const RecordSpec INVOICE_RECORD;          // "struct InvoiceInput", 7 fields
extern const RecordSpec TRANSACTION_RECORD;      // "struct Transaction", 20 fields
extern const RecordSpec CHEQUE_RECORD;           // "struct Cheque", 14 fields

struct Account {
    std::optional<std::int64_t> id;
    std::string name;
    std::string kind;
    std::int64_t opening_balance = 0;
    std::string note;
    std::int64_t balance = 0;  // accepted and ignored
    static Account from(const Record& r);
};

struct Category {
    std::optional<std::int64_t> id;
    std::string name;
    std::string kind;
    static Category from(const Record& r);
};

struct Party {
    std::optional<std::int64_t> id;
    std::string name;
    std::string phone;
    std::string address;
    std::string note;
    std::string kind;
    std::int64_t opening_balance = 0;
    std::int64_t balance = 0;  // accepted and ignored
    static Party from(const Record& r);
};

struct Product {
    std::optional<std::int64_t> id;
    std::string code;
    std::string name;
    std::string unit;
    std::int64_t sale_price = 0;
    std::int64_t buy_price = 0;
    bool track_stock = true;
    std::int64_t low_stock = 0;
    std::int64_t stock = 0;  // opening stock of a new product; ignored on update
    std::optional<std::int64_t> image_version;  // ignored
    static Product from(const Record& r);
};

struct InvoiceItemInput {
    std::optional<std::int64_t> product_id;
    std::string title;
    std::int64_t quantity = 0;
    std::int64_t unit_price = 0;
    static InvoiceItemInput from(const Record& r);
};

struct InvoicePaymentInput {
    std::int64_t account_id = 0;
    std::int64_t amount = 0;
    static InvoicePaymentInput from(const Record& r);
};

struct InvoiceInput {
    std::string kind;
    std::optional<std::int64_t> party_id;
    std::int64_t at = 0;
    std::vector<InvoiceItemInput> items;
    std::int64_t discount_amount = 0;
    std::vector<InvoicePaymentInput> payments;
    std::string note;
    static InvoiceInput from(const Record& r);
};

// A money row as the pages send it; the fields after `paid` are accepted and not used.
struct Transaction {
    std::optional<std::int64_t> id;
    std::string kind;
    std::int64_t at = 0;
    std::int64_t amount = 0;
    std::optional<std::int64_t> account_id;
    std::optional<std::int64_t> to_account_id;
    std::optional<std::int64_t> category_id;
    std::optional<std::int64_t> party_id;
    std::string title;
    std::string note;
    bool paid = true;
    static Transaction from(const Record& r);
};

// A cheque as the pages send it; status, settled time and names are not used.
struct Cheque {
    std::optional<std::int64_t> id;
    std::string kind;
    std::optional<std::int64_t> party_id;
    std::optional<std::int64_t> category_id;
    std::int64_t amount = 0;
    std::int64_t due_at = 0;
    std::string number;
    std::string bank;
    std::string note;
    static Cheque from(const Record& r);
};

}  // namespace velmora::ledger

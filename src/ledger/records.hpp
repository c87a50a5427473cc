// The records of the books as the rules take them: amounts in rials, quantities
// in thousandths, times in Unix seconds; an absent id means a new row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ledger {

struct Account {
    std::optional<std::int64_t> id;
    std::string name;
    std::string kind;
    std::int64_t opening_balance = 0;
    std::string note;
    std::int64_t balance = 0;  // accepted and ignored
};

struct Category {
    std::optional<std::int64_t> id;
    std::string name;
    std::string kind;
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
    std::int64_t stock = 0;                     // opening stock of a new product; ignored on update
    std::optional<std::int64_t> image_version;  // ignored
};

struct InvoiceItemInput {
    std::optional<std::int64_t> product_id;
    std::string title;
    std::int64_t quantity = 0;
    std::int64_t unit_price = 0;
};

struct InvoicePaymentInput {
    std::int64_t account_id = 0;
    std::int64_t amount = 0;
};

struct InvoiceInput {
    std::string kind;
    std::optional<std::int64_t> party_id;
    std::int64_t at = 0;
    std::vector<InvoiceItemInput> items;
    std::int64_t discount_amount = 0;
    std::vector<InvoicePaymentInput> payments;
    std::string note;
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
};

}  // namespace velmora::ledger

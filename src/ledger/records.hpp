// The records the pages send for the books, as the dispatcher decodes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/args.hpp"

namespace velmora::ledger {

extern const RecordSpec ACCOUNT_RECORD;   // "struct Account", 6 fields
extern const RecordSpec CATEGORY_RECORD;  // "struct Category", 3 fields
extern const RecordSpec PARTY_RECORD;     // "struct Party", 8 fields
extern const RecordSpec PRODUCT_RECORD;   // "struct Product", 10 fields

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

}  // namespace velmora::ledger

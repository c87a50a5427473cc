/*
 * Describes accounts, categories, parties and products as tables of named, typed fields, and
 * builds the matching structs from a Record. Each table is wrapped in a RecordSpec together with
 * the name of its type. The `from` functions read the fields by position, not by name, so the
 * order of a table, the indexes in its `from` and the member order of the struct must change
 * together.
 */
#include "ledger/records.hpp"

namespace velmora::ledger {
namespace {

// Shared default values, defined above the tables because statics in one source file are
// initialised from top to bottom.
const FieldValue kEmpty{std::string()};
const FieldValue kZero{std::int64_t{0}};
const FieldValue kTrue{true};

const FieldSpec kAccountFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt}, {"name", Kind::Text, std::nullopt},
    {"kind", Kind::Text, std::nullopt},          {"openingBalance", Kind::Integer, kZero},
    {"note", Kind::Text, kEmpty},                {"balance", Kind::Integer, kZero},
};

const FieldSpec kCategoryFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"name", Kind::Text, std::nullopt},
    {"kind", Kind::Text, std::nullopt},
};

const FieldSpec kPartyFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt}, {"name", Kind::Text, std::nullopt},
    {"phone", Kind::Text, kEmpty},               {"address", Kind::Text, kEmpty},
    {"note", Kind::Text, kEmpty},                {"kind", Kind::Text, std::nullopt},
    {"openingBalance", Kind::Integer, kZero},    {"balance", Kind::Integer, kZero},
};

const FieldSpec kProductFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt}, {"code", Kind::Text, kEmpty},
    {"name", Kind::Text, std::nullopt},          {"unit", Kind::Text, kEmpty},
    {"salePrice", Kind::Integer, kZero},         {"buyPrice", Kind::Integer, kZero},
    {"trackStock", Kind::Boolean, kTrue},        {"lowStock", Kind::Integer, kZero},
    {"stock", Kind::Integer, kZero},             {"imageVersion", Kind::OptionalInteger, std::nullopt},
};

}  // namespace

const RecordSpec ACCOUNT_RECORD{"struct Account", kAccountFields};
const RecordSpec CATEGORY_RECORD{"struct Category", kCategoryFields};
const RecordSpec PARTY_RECORD{"struct Party", kPartyFields};
const RecordSpec PRODUCT_RECORD{"struct Product", kProductFields};

Account Account::from(const Record& r) {
    return {r.optional_integer(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.integer(5)};
}

Category Category::from(const Record& r) { return {r.optional_integer(0), r.text(1), r.text(2)}; }

// Fields 1 to 5 are all text, so two swapped indexes would still compile and put, say, the address
// into the phone.
Party Party::from(const Record& r) {
    return {r.optional_integer(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.integer(6), r.integer(7)};
}

// A field added in the middle of kProductFields shifts each index after it; one added at the end
// leaves these as they are.
Product Product::from(const Record& r) {
    return {r.optional_integer(0), r.text(1), r.text(2),    r.text(3),    r.integer(4),
            r.integer(5),          r.boolean(6), r.integer(7), r.integer(8), r.optional_integer(9)};
}

}  // namespace velmora::ledger

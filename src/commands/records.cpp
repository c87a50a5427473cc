// The records the pages send for the books: their keys, kinds and defaults, and
// how each decoded record becomes the ledger's own.
#include "commands/records.hpp"

namespace velmora {
namespace {

// Describes each record as a table of keys, kinds and defaults, and turns the decoded records into
// the ledger's structs. The two halves are tied by position alone: r.text(1) means the second
// entry of the matching table, so moving or inserting an entry means renumbering the function that
// reads it. An invoice also holds lists of item and payment records, which have tables of their
// own. Constants in a file are initialised from top to bottom, so the defaults stand before the
// tables that use them.
const FieldValue kEmpty{std::string()};
const FieldValue kZero{std::int64_t{0}};
// Used for trackStock and paid: a product sent without the first tracks its stock, and a
// transaction sent without the second counts as paid.
const FieldValue kTrue{true};

// The name and the kind carry no default, unlike the amounts and the note. The id is optional by
// its kind, so its absence can be told apart from zero.
const FieldSpec kAccountFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt}, {"name", Kind::Text, std::nullopt}, {"kind", Kind::Text, std::nullopt},
    {"openingBalance", Kind::Integer, kZero},    {"note", Kind::Text, kEmpty},       {"balance", Kind::Integer, kZero},
};

const FieldSpec kCategoryFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"name", Kind::Text, std::nullopt},
    {"kind", Kind::Text, std::nullopt},
};

const FieldSpec kPartyFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"name", Kind::Text, std::nullopt},
    {"phone", Kind::Text, kEmpty},
    {"address", Kind::Text, kEmpty},
    {"note", Kind::Text, kEmpty},
    {"kind", Kind::Text, std::nullopt},
    {"openingBalance", Kind::Integer, kZero},
    {"balance", Kind::Integer, kZero},
};

// Positions 4, 5, 7, 8 are all integers, so a mix-up between prices and stock figures would
// compile and go unnoticed.
const FieldSpec kProductFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"code", Kind::Text, kEmpty},
    {"name", Kind::Text, std::nullopt},
    {"unit", Kind::Text, kEmpty},
    {"salePrice", Kind::Integer, kZero},
    {"buyPrice", Kind::Integer, kZero},
    {"trackStock", Kind::Boolean, kTrue},
    {"lowStock", Kind::Integer, kZero},
    {"stock", Kind::Integer, kZero},
    {"imageVersion", Kind::OptionalInteger, std::nullopt},
};

// The title may be left out and becomes empty; quantity and unit price have no default.
const FieldSpec kInvoiceItemFields[] = {
    {"productId", Kind::OptionalInteger, std::nullopt},
    {"title", Kind::Text, kEmpty},
    {"quantity", Kind::Integer, std::nullopt},
    {"unitPrice", Kind::Integer, std::nullopt},
};

// Unlike in a transaction, the account is not optional here.
const FieldSpec kInvoicePaymentFields[] = {
    {"accountId", Kind::Integer, std::nullopt},
    {"amount", Kind::Integer, std::nullopt},
};

}  // namespace

// Defined outside the unnamed namespace because the header declares these names for other files.
// They come before the invoice's table, which takes their addresses; that is why the namespace is
// closed here and opened again below.
const RecordSpec INVOICE_ITEM_RECORD{"struct InvoiceItemInput", kInvoiceItemFields};
const RecordSpec INVOICE_PAYMENT_RECORD{"struct InvoicePaymentInput", kInvoicePaymentFields};

namespace {
// An invoice sent without payments gets an empty list. The items have no such default.
const FieldValue kNoRecords{std::vector<Record>{}};
const FieldSpec kInvoiceFields[] = {
    {"kind", Kind::Text, std::nullopt},
    {"partyId", Kind::OptionalInteger, std::nullopt},
    {"at", Kind::Integer, std::nullopt},
    {"items", Kind::RecordList, std::nullopt, &INVOICE_ITEM_RECORD},
    {"discountAmount", Kind::Integer, kZero},
    {"payments", Kind::RecordList, kNoRecords, &INVOICE_PAYMENT_RECORD},
    {"note", Kind::Text, kEmpty},
};
}  // namespace

const RecordSpec INVOICE_RECORD{"struct InvoiceInput", kInvoiceFields};

namespace {
// Holds the same twenty keys as the list of money rows. transaction_from reads positions 0 to 10;
// the nine from seriesId onwards are accepted and then dropped.
const FieldSpec kTransactionFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"kind", Kind::Text, std::nullopt},
    {"at", Kind::Integer, std::nullopt},
    {"amount", Kind::Integer, std::nullopt},
    {"accountId", Kind::OptionalInteger, std::nullopt},
    {"toAccountId", Kind::OptionalInteger, std::nullopt},
    {"categoryId", Kind::OptionalInteger, std::nullopt},
    {"partyId", Kind::OptionalInteger, std::nullopt},
    {"title", Kind::Text, kEmpty},
    {"note", Kind::Text, kEmpty},
    {"paid", Kind::Boolean, kTrue},
    {"seriesId", Kind::OptionalInteger, std::nullopt},
    {"invoiceId", Kind::OptionalInteger, std::nullopt},
    {"invoiceNumber", Kind::OptionalInteger, std::nullopt},
    {"invoiceKind", Kind::OptionalText, std::nullopt},
    {"chequeId", Kind::OptionalInteger, std::nullopt},
    {"accountName", Kind::OptionalText, std::nullopt},
    {"toAccountName", Kind::OptionalText, std::nullopt},
    {"categoryName", Kind::OptionalText, std::nullopt},
    {"partyName", Kind::OptionalText, std::nullopt},
};

// cheque_from reads positions 0 to 8. The status, the settling time and the three names after them
// do not reach the ledger's record.
const FieldSpec kChequeFields[] = {
    {"id", Kind::OptionalInteger, std::nullopt},
    {"kind", Kind::Text, std::nullopt},
    {"partyId", Kind::OptionalInteger, std::nullopt},
    {"categoryId", Kind::OptionalInteger, std::nullopt},
    {"amount", Kind::Integer, std::nullopt},
    {"dueAt", Kind::Integer, std::nullopt},
    {"number", Kind::Text, kEmpty},
    {"bank", Kind::Text, kEmpty},
    {"note", Kind::Text, kEmpty},
    {"status", Kind::Text, kEmpty},
    {"settledAt", Kind::OptionalInteger, std::nullopt},
    {"partyName", Kind::OptionalText, std::nullopt},
    {"categoryName", Kind::OptionalText, std::nullopt},
    {"accountName", Kind::OptionalText, std::nullopt},
};
}  // namespace

const RecordSpec TRANSACTION_RECORD{"struct Transaction", kTransactionFields};
const RecordSpec CHEQUE_RECORD{"struct Cheque", kChequeFields};

const RecordSpec ACCOUNT_RECORD{"struct Account", kAccountFields};
const RecordSpec CATEGORY_RECORD{"struct Category", kCategoryFields};
const RecordSpec PARTY_RECORD{"struct Party", kPartyFields};
const RecordSpec PRODUCT_RECORD{"struct Product", kProductFields};

// The values fill the struct in the order of its members. Name and kind are both texts, so
// swapping them would compile without a complaint.
ledger::Account account_from(const Record& r) {
    return {r.optional_integer(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.integer(5)};
}

ledger::Category category_from(const Record& r) { return {r.optional_integer(0), r.text(1), r.text(2)}; }

// Five texts follow one another here, from name to kind, so their order needs care when a field is
// added.
ledger::Party party_from(const Record& r) {
    return {r.optional_integer(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.integer(6), r.integer(7)};
}

ledger::Product product_from(const Record& r) {
    return {r.optional_integer(0), r.text(1),    r.text(2),    r.text(3),    r.integer(4),
            r.integer(5),          r.boolean(6), r.integer(7), r.integer(8), r.optional_integer(9)};
}

// Stops at paid, so a series, invoice or cheque link sent by a page has no effect on what is
// stored through this record.
ledger::Transaction transaction_from(const Record& r) {
    return {r.optional_integer(0),
            r.text(1),
            r.integer(2),
            r.integer(3),
            r.optional_integer(4),
            r.optional_integer(5),
            r.optional_integer(6),
            r.optional_integer(7),
            r.text(8),
            r.text(9),
            r.boolean(10)};
}

// Leaves out the status, so a page cannot change it by sending another one in this record.
ledger::Cheque cheque_from(const Record& r) {
    return {r.optional_integer(0),
            r.text(1),
            r.optional_integer(2),
            r.optional_integer(3),
            r.integer(4),
            r.integer(5),
            r.text(6),
            r.text(7),
            r.text(8)};
}

ledger::InvoiceItemInput invoice_item_from(const Record& r) {
    return {r.optional_integer(0), r.text(1), r.integer(2), r.integer(3)};
}

ledger::InvoicePaymentInput invoice_payment_from(const Record& r) { return {r.integer(0), r.integer(1)}; }

ledger::InvoiceInput invoice_input_from(const Record& r) {
    // The two empty braces hold the places of items and payments, which are filled below. They
    // keep the discount and the note in line with their members, and the note is read from
    // position 6 because the payments take 5.
    ledger::InvoiceInput input{r.text(0), r.optional_integer(1), r.integer(2), {}, r.integer(4), {}, r.text(6)};
    // Items keep the order in which they were sent. An empty list passes through without an error
    // here.
    for (const Record& item : r.records(3)) input.items.push_back(invoice_item_from(item));
    for (const Record& payment : r.records(5)) input.payments.push_back(invoice_payment_from(payment));
    return input;
}

}  // namespace velmora

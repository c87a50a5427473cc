// The commands of invoices: saving, cancelling, the list and the detail,
// written straight from their statements to JSON.
#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/json_writer.hpp"
#include "commands/records.hpp"
#include "commands/rows.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "ledger/invoices.hpp"

namespace velmora {

using namespace ledger;

namespace {

// Shared by the list and the detail, whose queries must both name the invoices table `i`. The paid
// amount is summed from the invoice's transactions at each read, 0 when there are none. The titles
// are limited in an inner query because a LIMIT beside group_concat would cap the single result
// row, not the titles joined. An invoice of five lines thus has an item count of 5, a summary of
// its first three titles, and a search text covering all five.
constexpr const char* kSummaryColumns =
    "i.id, i.kind, i.number, i.at, i.party_id, (SELECT name FROM parties p WHERE p.id=i.party_id), "
    "i.items_amount, i.discount_amount, i.total_amount, "
    "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.invoice_id=i.id), 0), "
    "i.status, i.note, (SELECT COUNT(*) FROM invoice_items x WHERE x.invoice_id=i.id), "
    "COALESCE((SELECT group_concat(title, '، ') FROM (SELECT title FROM invoice_items x WHERE x.invoice_id=i.id "
    "ORDER BY x.id LIMIT 3)), ''), "
    "COALESCE((SELECT group_concat(title || ' ' || code, ' ') FROM invoice_items x WHERE x.invoice_id=i.id), '')";

// The summary's keys, in the order of the summary columns.
constexpr Column kSummary[] = {
    {"id", Col::Int},          {"kind", Col::Text},         {"number", Col::Int},      {"at", Col::Int},
    {"partyId", Col::OptInt},  {"partyName", Col::OptText}, {"itemsAmount", Col::Int}, {"discountAmount", Col::Int},
    {"totalAmount", Col::Int}, {"paidAmount", Col::Int},    {"status", Col::Text},     {"note", Col::Text},
    {"itemCount", Col::Int},   {"summary", Col::Text},      {"searchText", Col::Text},
};

// The invoice is decoded from the arguments before the database is opened; store_invoice then gets
// the current time from here, not from the caller.
Answer save_invoice(Call& call) {
    VTRY(Record input, call.args.record("input", INVOICE_RECORD));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VTRY(std::int64_t id, store_invoice(connection, invoice_input_from(input), unix_now()));
    return Reply::json(id);
}

Answer cancel_invoice(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    VCHECK(void_invoice(connection, id, unix_now()));
    return Reply::null();
}

// The time range is half open: from=100 and to=200 take invoices at 100 and 199 but not at 200, so
// adjoining ranges never list one twice. The newest come first, and past 2000 rows the oldest are
// dropped with no sign of it in the answer.
Answer list_invoices(Call& call) {
    VTRY(std::optional<std::string> kind, call.args.optional_text("kind"));
    VTRY(std::optional<std::int64_t> party_id, call.args.optional_integer("partyId"));
    VTRY(std::int64_t from, call.args.integer("from"));
    VTRY(std::int64_t to, call.args.integer("to"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // Built once and reused, which works because only the constant column list is formatted in;
    // the filters are bound as parameters on each call.
    static const std::string sql = fmt::format(
        "SELECT {} FROM invoices i WHERE (?1 IS NULL OR i.kind=?1) AND (?2 IS NULL OR i.party_id=?2) AND i.at>=?3 "
        "AND i.at<?4 ORDER BY i.at DESC, i.id DESC LIMIT 2000",
        kSummaryColumns);
    // A missing kind is bound as NULL, which makes `?1 IS NULL` true and switches that filter off.
    // Otherwise the value is a view into `kind`, which must live until the query has run.
    const db::Statement::Value kind_value =
        kind ? db::Statement::Value(std::string_view(*kind)) : db::Statement::Value(db::Statement::Null{});
    auto rows = query_rows_json(connection, sql, {kind_value, db::optional_value(party_id), from, to}, kSummary);
    if (!rows) return fail(format_error_text("خواندن فاکتورها ناموفق بود", rows.error()));
    return Reply::json_text(std::move(*rows));
}

Answer get_invoice(Call& call) {
    VTRY(std::int64_t id, call.args.integer("id"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // The lambda has three outcomes, told apart after it: an error when a read fails, an empty
    // optional when no such invoice exists, and otherwise the finished JSON text.
    auto detail = [&]() -> Result<std::optional<std::string>> {
        // The summary, then the party's phone and address ("" without a party).
        static const std::string sql = fmt::format(
            "SELECT {}, COALESCE(pa.phone, ''), COALESCE(pa.address, '') FROM invoices i "
            "LEFT JOIN parties pa ON pa.id=i.party_id WHERE i.id=?1",
            kSummaryColumns);
        JsonWriter out;
        out.begin_object();
        {
            VTRY(db::Statement stmt, connection.prepare(sql));
            VCHECK(stmt.bind_all({id}));
            VTRY(bool row, stmt.step());
            // Leaving here drops the half-written object, and the lines and payments are not
            // queried.
            if (!row) return std::optional<std::string>{};
            VCHECK(write_fields(stmt, kSummary, out));
            // The two extra columns follow the summary's. With its 15 entries at positions 0 to
            // 14, the phone is at 15 and the address at 16, and both move along when the summary
            // grows.
            constexpr int kPhone = static_cast<int>(std::size(kSummary));
            VTRY(std::string phone, stmt.get_text(kPhone));
            VTRY(std::string address, stmt.get_text(kPhone + 1));
            out.key("partyPhone").value(phone).key("partyAddress").value(address);
        }
        {
            static constexpr Column kLine[] = {
                {"id", Col::Int},    {"productId", Col::OptInt}, {"code", Col::Text},     {"title", Col::Text},
                {"unit", Col::Text}, {"quantity", Col::Int},     {"unitPrice", Col::Int}, {"totalAmount", Col::Int},
            };
            VTRY(db::Statement stmt,
                 connection.prepare("SELECT id, product_id, code, title, unit, quantity, unit_price, total_amount "
                                    "FROM invoice_items WHERE invoice_id=?1 ORDER BY id"));
            VCHECK(stmt.bind_all({id}));
            // The key has to be written first, as write_rows then supplies its value.
            out.key("items");
            VCHECK(write_rows(stmt, kLine, out));
        }
        {
            static constexpr Column kPayment[] = {
                {"id", Col::Int}, {"accountId", Col::Int}, {"accountName", Col::Text}, {"amount", Col::Int}};
            // These are the same transactions that the summary's paid amount adds up, here one by
            // one with the name of each account.
            VTRY(db::Statement stmt,
                 connection.prepare("SELECT t.id, t.account_id, a.name, t.amount FROM transactions t JOIN accounts a "
                                    "ON a.id=t.account_id WHERE t.invoice_id=?1 ORDER BY t.id"));
            VCHECK(stmt.bind_all({id}));
            out.key("payments");
            VCHECK(write_rows(stmt, kPayment, out));
        }
        out.end_object();
        return std::optional<std::string>(out.take());
    }();
    if (!detail) return fail(format_error_text("خواندن فاکتور ناموفق بود", detail.error()));
    // Checked after the error case, since the optional can be read only once the Result is known
    // to hold one.
    if (!*detail) return fail("فاکتور پیدا نشد");
    return Reply::json_text(std::move(**detail));
}

}  // namespace

std::vector<CommandSpec> invoice_commands() {
    return {
        {"save_invoice", save_invoice, Access::write},
        {"cancel_invoice", cancel_invoice, Access::write},
        {"list_invoices", list_invoices, Access::read},
        {"get_invoice", get_invoice, Access::read},
    };
}

}  // namespace velmora

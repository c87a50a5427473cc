// get_report_rows: the raw rows of a range from which the pages total their
// reports, with the cost of each sale and the best sellers summed in 128 bits.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "commands/handlers.hpp"
#include "commands/rows.hpp"
#include "common/text.hpp"
#include "database/database.hpp"
#include "ledger/reports.hpp"

namespace velmora {

using namespace ledger;

namespace {

// Sums are kept in 128 bits; a figure beyond the 64-bit range (possible only with
// absurd but allowed quantities and costs) is answered at the range's edge.
std::int64_t clamp64(__int128 value) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // The bounds are widened to 128 bits for both comparisons, so the cast at the end only meets
    // values that fit. A sum one above the 64-bit maximum answers the maximum itself and does not
    // wrap round to a negative figure.
    if (value > hi) return hi;
    if (value < lo) return lo;
    return static_cast<std::int64_t>(value);
}

// One row of the best sellers while it is being summed. The sums start at zero, so the first line
// of a group is added the same way as any later one. An empty product_id marks lines sold without
// a product, which only their title tells apart.
struct SalesGroup {
    std::optional<std::int64_t> product_id;
    std::string title;
    std::string unit;
    __int128 quantity = 0, amount = 0, cost = 0;
};

// Every query takes a half-open range, so neighbouring ranges never count a row twice: with from
// 100 and to 200, a row at 199 belongs here and one at 200 to the next range. The first pass must
// finish before the invoices are written, because each sale's cost is looked up in its sums. A
// failing step returns its error and the half-written JSON is dropped.
Result<std::string> read_report(db::Connection& connection, std::int64_t from, std::int64_t to) {
    // The lines of the range's active sales give both the cost of each sale and
    // the best sellers; both are summed here in 128 bits.
    std::unordered_map<std::int64_t, __int128> cost_of;
    // The key is product and title together, so a product sold under two titles gives two rows.
    // Entries of a map keep their address as others are added, which the pointers taken for the
    // ranking rely on.
    std::map<std::pair<std::optional<std::int64_t>, std::string>, SalesGroup> groups;
    {
        VTRY(db::Statement stmt,
             connection.prepare("SELECT x.invoice_id, x.product_id, x.title, x.unit, x.quantity, x.total_amount, "
                                "x.unit_cost FROM invoice_items x JOIN invoices i ON i.id=x.invoice_id WHERE "
                                "i.kind='sale' AND i.status='active' AND i.at>=?1 AND i.at<?2"));
        VCHECK(stmt.bind_all({from, to}));
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            VTRY(std::int64_t invoice, stmt.get_int64(0));
            VTRY(std::optional<std::int64_t> product, stmt.get_optional_int64(1));
            VTRY(std::string title, stmt.get_text(2));
            VTRY(std::string unit, stmt.get_text(3));
            VTRY(std::int64_t quantity, stmt.get_int64(4));
            VTRY(std::int64_t amount, stmt.get_int64(5));
            VTRY(std::int64_t unit_cost, stmt.get_int64(6));
            const __int128 cost = line_cost(quantity, unit_cost);
            // The first line of an invoice creates its entry at zero, so invoices with one line or
            // many need no separate case.
            cost_of[invoice] += cost;
            // The key gets its own copy of the title here, which is why the title can be moved
            // into the group below without emptying the key. An entry that already exists is left
            // untouched.
            auto [entry, fresh] = groups.try_emplace({product, title});
            SalesGroup& group = entry->second;
            if (fresh) {
                group.product_id = product;
                group.title = std::move(title);
                group.unit = std::move(unit);
            } else if (group.unit < unit) {
                // The query sets no row order, so the unit must not depend on which line comes
                // first. The greatest text wins: "box" then "pcs" gives "pcs", and so does "pcs"
                // then "box".
                group.unit = std::move(unit);
            }
            group.quantity += quantity;
            group.amount += amount;
            group.cost += cost;
        }
    }

    JsonWriter out;
    out.begin_object().key("invoices").begin_array();
    {
        // This query takes purchases as well as sales. SUM over no transactions is NULL, and
        // COALESCE turns it into 0 so that the last column can be read as a plain integer.
        VTRY(db::Statement stmt,
             connection.prepare("SELECT i.id, i.kind, i.at, i.items_amount, i.discount_amount, i.total_amount, "
                                "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.invoice_id=i.id), 0) "
                                "FROM invoices i WHERE i.status='active' AND i.at>=?1 AND i.at<?2 ORDER BY i.at"));
        VCHECK(stmt.bind_all({from, to}));
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            VTRY(std::int64_t id, stmt.get_int64(0));
            VTRY(std::string kind, stmt.get_text(1));
            VTRY(std::int64_t at, stmt.get_int64(2));
            VTRY(std::int64_t items, stmt.get_int64(3));
            VTRY(std::int64_t discount, stmt.get_int64(4));
            VTRY(std::int64_t total, stmt.get_int64(5));
            VTRY(std::int64_t paid, stmt.get_int64(6));
            auto cost = cost_of.find(id);  // purchases have no entry
            out.begin_object().key("kind").value(kind).key("at").value(at).key("itemsAmount").value(items);
            out.key("discountAmount").value(discount).key("totalAmount").value(total);
            // The sum is clamped only here, once all lines of the sale are in it, and an invoice
            // without an entry is written with cost 0.
            out.key("costAmount").value(cost == cost_of.end() ? std::int64_t{0} : clamp64(cost->second));
            out.key("paidAmount").value(paid).end_object();
        }
    }

    out.end_array();
    {
        // Rows are chosen by the transaction's own time, not by that of its invoice. The category
        // name comes from a subquery, so a transaction without a matching category still gives a
        // row, with a null name.
        VTRY(db::Statement stmt,
             connection.prepare("SELECT t.kind, t.at, t.amount, (SELECT name FROM categories c WHERE "
                                "c.id=t.category_id), t.account_id, t.to_account_id FROM transactions t WHERE "
                                "t.paid=1 AND t.at>=?1 AND t.at<?2 ORDER BY t.at"));
        VCHECK(stmt.bind_all({from, to}));
        // write_fields pairs these entries with the selected columns by position alone, so a
        // change to the SELECT list needs the same change here.
        static constexpr Column kMoney[] = {
            {"kind", Col::Text},        {"at", Col::Int},
            {"amount", Col::Int},       {"categoryName", Col::OptText},
            {"accountId", Col::OptInt}, {"toAccountId", Col::OptInt},
        };
        out.key("money");
        VCHECK(write_rows(stmt, kMoney, out));
    }

    // Greatest amount first; equal amounts by product, then title, so the answer
    // is the same from one call to the next.
    std::vector<const SalesGroup*> ranked;
    // The ranking sorts pointers and copies no group; groups must not be changed until the rows
    // are written.
    ranked.reserve(groups.size());
    for (const auto& [key, group] : groups) ranked.push_back(&group);
    // At most 200 rows are answered: 350 groups give 200, and 12 give 12. The minimum also keeps
    // the middle position of the partial sort inside the vector.
    const std::size_t keep = std::min<std::size_t>(ranked.size(), 200);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                      [](const SalesGroup* a, const SalesGroup* b) {
                          // The full 128-bit sums are compared, so two groups that are both
                          // written as the 64-bit maximum still rank by their real amounts.
                          if (a->amount != b->amount) return a->amount > b->amount;
                          // An empty product sorts before any number. Product and title are also
                          // the map's key, so two different groups never compare as equal.
                          return std::tie(a->product_id, a->title) < std::tie(b->product_id, b->title);
                      });
    out.key("productSales").begin_array();
    for (std::size_t i = 0; i < keep; ++i) {
        const SalesGroup& g = *ranked[i];
        out.begin_object().key("productId").value(g.product_id).key("title").value(g.title);
        out.key("unit").value(g.unit).key("quantity").value(clamp64(g.quantity));
        out.key("amount").value(clamp64(g.amount)).key("cost").value(clamp64(g.cost)).end_object();
    }
    out.end_array().end_object();
    return out.take();
}

// When from is not below to, no row can match and the answer holds three empty arrays. Only a
// failure inside read_report gets the report's own sentence in front of its cause.
Answer get_report_rows(Call& call) {
    VTRY(std::int64_t from, call.args.integer("from"));
    VTRY(std::int64_t to, call.args.integer("to"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    auto report = read_report(connection, from, to);
    if (!report) return fail(format_error_text("خواندن گزارش ناموفق بود", report.error()));
    return Reply::json_text(std::move(*report));
}

}  // namespace

std::vector<CommandSpec> report_commands() { return {{"get_report_rows", get_report_rows, Access::read}}; }

}  // namespace velmora

#include "ledger/reports.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "common/text.hpp"
#include "database/database.hpp"

namespace velmora::ledger {

__int128 line_cost(std::int64_t quantity, std::int64_t unit_cost) {
    const __int128 q = quantity, c = unit_cost;
    return (q / 1000) * c + ((q % 1000) * c + 500) / 1000;
}

namespace {

// Sums are kept in 128 bits; a figure beyond the 64-bit range (possible only with
// absurd but allowed quantities and costs) is answered at the range's edge.
std::int64_t clamp64(__int128 value) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    if (value > hi) return hi;
    if (value < lo) return lo;
    return static_cast<std::int64_t>(value);
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

struct SalesGroup {
    std::optional<std::int64_t> product_id;
    std::string title;
    std::string unit;
    __int128 quantity = 0, amount = 0, cost = 0;
};

Result<Json> read_report(db::Connection& connection, std::int64_t from, std::int64_t to) {
    // The lines of the range's active sales give both the cost of each sale and
    // the best sellers; both are summed here in 128 bits.
    std::unordered_map<std::int64_t, __int128> cost_of;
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
            cost_of[invoice] += cost;
            auto [entry, fresh] = groups.try_emplace({product, title});
            SalesGroup& group = entry->second;
            if (fresh) {
                group.product_id = product;
                group.title = std::move(title);
                group.unit = std::move(unit);
            } else if (group.unit < unit) {
                group.unit = std::move(unit);
            }
            group.quantity += quantity;
            group.amount += amount;
            group.cost += cost;
        }
    }

    Json invoices = Json::array();
    {
        VTRY(db::Statement stmt,
             connection.prepare("SELECT i.id, i.kind, i.at, i.items_amount, i.discount_amount, i.total_amount, "
                                "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.invoice_id=i.id), 0) "
                                "FROM invoices i WHERE i.status='active' AND i.at>=?1 AND i.at<?2 ORDER BY i.at"));
        VCHECK(stmt.bind_all({from, to}));
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            VTRY(std::int64_t id, stmt.get_int64(0));
            Json r = Json::object();
            VTRY(r["kind"], stmt.get_text(1));
            VTRY(r["at"], stmt.get_int64(2));
            VTRY(r["itemsAmount"], stmt.get_int64(3));
            VTRY(r["discountAmount"], stmt.get_int64(4));
            VTRY(r["totalAmount"], stmt.get_int64(5));
            auto cost = cost_of.find(id);
            r["costAmount"] = cost == cost_of.end() ? 0 : clamp64(cost->second);  // purchases have no entry
            VTRY(r["paidAmount"], stmt.get_int64(6));
            invoices.push_back(std::move(r));
        }
    }

    Json money = Json::array();
    {
        VTRY(db::Statement stmt,
             connection.prepare("SELECT t.kind, t.at, t.amount, (SELECT name FROM categories c WHERE "
                                "c.id=t.category_id), t.account_id, t.to_account_id FROM transactions t WHERE "
                                "t.paid=1 AND t.at>=?1 AND t.at<?2 ORDER BY t.at"));
        VCHECK(stmt.bind_all({from, to}));
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            Json r = Json::object();
            VTRY(r["kind"], stmt.get_text(0));
            VTRY(r["at"], stmt.get_int64(1));
            VTRY(r["amount"], stmt.get_int64(2));
            VTRY(auto category, stmt.get_optional_text(3));
            r["categoryName"] = optional_json(category);
            VTRY(auto account, stmt.get_optional_int64(4));
            r["accountId"] = optional_json(account);
            VTRY(auto to_account, stmt.get_optional_int64(5));
            r["toAccountId"] = optional_json(to_account);
            money.push_back(std::move(r));
        }
    }

    // Greatest amount first; equal amounts by product, then title, so the answer
    // is the same from one call to the next.
    std::vector<const SalesGroup*> ranked;
    ranked.reserve(groups.size());
    for (const auto& [key, group] : groups) ranked.push_back(&group);
    const std::size_t keep = std::min<std::size_t>(ranked.size(), 200);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                      [](const SalesGroup* a, const SalesGroup* b) {
                          if (a->amount != b->amount) return a->amount > b->amount;
                          return std::tie(a->product_id, a->title) < std::tie(b->product_id, b->title);
                      });
    Json sales = Json::array();
    for (std::size_t i = 0; i < keep; ++i) {
        const SalesGroup& g = *ranked[i];
        Json r = Json::object();
        r["productId"] = optional_json(g.product_id);
        r["title"] = g.title;
        r["unit"] = g.unit;
        r["quantity"] = clamp64(g.quantity);
        r["amount"] = clamp64(g.amount);
        r["cost"] = clamp64(g.cost);
        sales.push_back(std::move(r));
    }

    Json report = Json::object();
    report["invoices"] = std::move(invoices);
    report["money"] = std::move(money);
    report["productSales"] = std::move(sales);
    return report;
}

Answer get_report_rows(Call& call) {
    VTRY(std::int64_t from, call.args.integer("from"));
    VTRY(std::int64_t to, call.args.integer("to"));
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    auto report = read_report(connection, from, to);
    if (!report) return fail(format_error_text("خواندن گزارش ناموفق بود", report.error()));
    return Reply::json(std::move(*report));
}

}  // namespace

std::vector<CommandSpec> report_commands() { return {{"get_report_rows", get_report_rows}}; }

}  // namespace velmora::ledger

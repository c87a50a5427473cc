#include "ledger/invoices.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "database/migrations.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::string_view kSaveFailed = "ثبت فاکتور ناموفق بود";
constexpr std::string_view kCancelFailed = "ابطال فاکتور ناموفق بود";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? kMax64 : kMin64;
}

struct PricedLine {
    std::optional<std::int64_t> product_id;
    std::string code;
    std::string title;
    std::string unit;
    std::int64_t quantity = 0;
    std::int64_t unit_price = 0;
    std::int64_t unit_cost = 0;
    std::int64_t total_amount = 0;
    bool track_stock = false;
};

struct Demand {
    std::string name;
    std::int64_t quantity = 0;
};

Result<std::int64_t> next_invoice_number(db::Connection& connection, std::string_view kind) {
    return db::query_int64(connection, "SELECT COALESCE(MAX(number), 0) + 1 FROM invoices WHERE kind=?1", {kind});
}

}  // namespace

std::int64_t line_amount(std::int64_t quantity, std::int64_t unit_price) {
    __int128 amount = (static_cast<__int128>(quantity) * unit_price + 500) / 1000;
    return amount > kMax64 ? kMax64 : static_cast<std::int64_t>(amount);
}

std::int64_t discounted_unit_cost(std::int64_t unit_price, std::int64_t total, std::int64_t items_total) {
    __int128 numerator = static_cast<__int128>(2) * total * unit_price + items_total;
    return static_cast<std::int64_t>(numerator / (static_cast<__int128>(2) * items_total));
}

namespace {

// The newest active purchase line of the product with a positive cost: (invoice id, unit cost).
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> last_purchase_cost(db::Connection& connection,
                                                                                std::int64_t product_id) {
    using Found = std::optional<std::pair<std::int64_t, std::int64_t>>;
    auto read = [&]() -> Result<Found> {
        VTRY(db::Statement stmt,
             connection.prepare_cached("SELECT x.invoice_id, x.unit_cost FROM invoice_items x JOIN invoices i ON "
                                       "i.id=x.invoice_id WHERE x.product_id=?1 AND i.kind='purchase' AND "
                                       "i.status='active' AND x.unit_cost>0 ORDER BY i.at DESC, i.id DESC, x.id DESC "
                                       "LIMIT 1"));
        VCHECK(stmt.bind_all({product_id}));
        VTRY(bool row, stmt.step());
        if (!row) return Found{};
        VTRY(std::int64_t invoice, stmt.get_int64(0));
        VTRY(std::int64_t cost, stmt.get_int64(1));
        return Found{std::pair{invoice, cost}};
    }();
    if (!read) return fail(format_error_text("خواندن قیمت خرید ناموفق بود", read.error()));
    return read;
}

Status set_buy_price(db::Connection& connection, std::int64_t product_id, std::int64_t price) {
    auto updated = db::execute(connection, "UPDATE products SET buy_price=?1 WHERE id=?2", {price, product_id});
    if (!updated) return fail(format_error_text("ذخیره قیمت خرید ناموفق بود", updated.error()));
    return {};
}

}  // namespace

Result<std::int64_t> store_invoice(db::Connection& connection, const InvoiceInput& input, std::int64_t now) {
    const bool sale = input.kind == "sale";
    if (!sale && input.kind != "purchase") return fail("نوع فاکتور نامعتبر است");
    VCHECK(check_not_future(input.at, now));
    if (input.items.empty()) return fail("دستکم یک قلم به فاکتور اضافه کنید");

    auto stored = [](auto result) -> decltype(result) {
        if (!result) return fail(format_error_text(kSaveFailed, result.error()));
        return result;
    };
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kSaveFailed, begun.error()));

    if (input.party_id)
        VCHECK(ensure_active_row(connection, ActiveTable::Parties, *input.party_id, "طرفحساب پیدا نشد"));

    std::vector<PricedLine> lines;
    lines.reserve(input.items.size());
    std::map<std::int64_t, Demand> demand;  // counted products of a sale, by id
    std::int64_t items_total = 0;
    for (const InvoiceItemInput& item : input.items) {
        VCHECK(check_required_amount(item.quantity, "تعداد"));
        VCHECK(check_amount(item.unit_price, "قیمت"));
        PricedLine line;
        line.product_id = item.product_id;
        line.quantity = item.quantity;
        line.unit_price = item.unit_price;
        if (item.product_id) {
            auto found = [&]() -> Result<bool> {
                VTRY(db::Statement stmt,
                     connection.prepare_cached(
                         "SELECT name, unit, buy_price, track_stock, code FROM products WHERE id=?1 AND active=1"));
                VCHECK(stmt.bind_all({*item.product_id}));
                VTRY(bool row, stmt.step());
                if (!row) return false;
                VTRY(line.title, stmt.get_text(0));
                VTRY(line.unit, stmt.get_text(1));
                VTRY(line.unit_cost, stmt.get_int64(2));
                VTRY(line.track_stock, stmt.get_bool(3));
                VTRY(line.code, stmt.get_text(4));
                return true;
            }();
            if (!found) return fail(format_error_text(kSaveFailed, found.error()));
            if (!*found) return fail("کالا پیدا نشد");
        } else {
            line.title = trim(item.title);
            if (line.title.empty()) return fail(missing_text("شرح قلم"));
        }
        if (sale && line.track_stock) {
            auto [entry, fresh] = demand.try_emplace(*line.product_id, Demand{line.title, 0});
            if (__builtin_add_overflow(entry->second.quantity, line.quantity, &entry->second.quantity))
                return fail(too_large_text("تعداد"));
        }
        line.total_amount = line_amount(line.quantity, line.unit_price);
        items_total = saturating_add(items_total, line.total_amount);
        if (items_total > MAX_AMOUNT) return fail(too_large_text("جمع فاکتور"));
        lines.push_back(std::move(line));
    }

    VCHECK(check_amount(input.discount_amount, "تخفیف"));
    const std::int64_t total = items_total - input.discount_amount;
    if (total < 0) return fail("تخفیف بیشتر از جمع فاکتور است");

    if (!sale) {
        for (PricedLine& line : lines)
            line.unit_cost = input.discount_amount > 0 ? discounted_unit_cost(line.unit_price, total, items_total)
                                                       : line.unit_price;
    }

    std::int64_t paid = 0;
    for (const InvoicePaymentInput& payment : input.payments) {
        VCHECK(check_required_amount(payment.amount, kPaymentAmountLabel));
        VCHECK(ensure_active_row(connection, ActiveTable::Accounts, payment.account_id, "حساب پیدا نشد"));
        paid = saturating_add(paid, payment.amount);
    }
    if (paid > total) return fail("مبلغ پرداختی بیشتر از مبلغ فاکتور است");
    if (paid < total && !input.party_id)
        return fail(sale ? "برای فروش نسیه، مشتری را انتخاب کنید" : "برای خرید نسیه، تأمینکننده را انتخاب کنید");

    for (const auto& [product_id, wanted] : demand) {
        VTRY(std::int64_t stock, product_stock(connection, product_id));
        if (wanted.quantity > stock)
            return fail(fmt::format("موجودی «{}» کافی نیست (موجودی: {})", wanted.name, format_quantity(stock)));
    }

    VTRY(std::int64_t number, stored(next_invoice_number(connection, input.kind)));
    std::string note = trim(input.note);
    VCHECK(stored(db::execute(connection,
                              "INSERT INTO invoices(kind, number, party_id, at, items_amount, discount_amount, "
                              "total_amount, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                              {std::string_view(input.kind), number, db::optional_value(input.party_id), input.at,
                               items_total, input.discount_amount, total, std::string_view(note), now})));
    const std::int64_t invoice_id = db::last_insert_id(connection);

    for (const PricedLine& line : lines) {
        VCHECK(stored(db::execute(connection,
                                  "INSERT INTO invoice_items(invoice_id, product_id, title, unit, quantity, "
                                  "unit_price, unit_cost, total_amount, code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                  "?8, ?9)",
                                  {invoice_id, db::optional_value(line.product_id), std::string_view(line.title),
                                   std::string_view(line.unit), line.quantity, line.unit_price, line.unit_cost,
                                   line.total_amount, std::string_view(line.code)})));
        if (line.track_stock) {
            VCHECK(stored(db::execute(connection,
                                      "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                                      {*line.product_id, sale ? -line.quantity : line.quantity,
                                       std::string_view(input.kind), invoice_id, input.at})));
        }
    }

    if (!sale) {
        std::vector<std::int64_t> products;
        for (const PricedLine& line : lines)
            if (line.product_id) products.push_back(*line.product_id);
        std::sort(products.begin(), products.end());
        products.erase(std::unique(products.begin(), products.end()), products.end());
        for (std::int64_t product_id : products) {
            VTRY(auto newest, last_purchase_cost(connection, product_id));
            if (newest && newest->first == invoice_id) VCHECK(set_buy_price(connection, product_id, newest->second));
        }
    }

    for (const InvoicePaymentInput& payment : input.payments) {
        VCHECK(stored(db::execute(connection,
                                  "INSERT INTO transactions(kind, at, amount, account_id, party_id, invoice_id, "
                                  "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                  {std::string_view(sale ? "receipt" : "payment"), input.at, payment.amount,
                                   payment.account_id, db::optional_value(input.party_id), invoice_id, now})));
    }

    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text(kSaveFailed, committed.error()));
    return invoice_id;
}

Status void_invoice(db::Connection& connection, std::int64_t invoice_id, std::int64_t now) {
    auto wrapped = [](auto result) -> decltype(result) {
        if (!result) return fail(format_error_text(kCancelFailed, result.error()));
        return result;
    };
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kCancelFailed, begun.error()));

    struct Head {
        std::string kind;
        std::string status;
        std::optional<std::int64_t> party_id;
    };
    auto head = [&]() -> Result<std::optional<Head>> {
        VTRY(db::Statement stmt, connection.prepare("SELECT kind, status, party_id FROM invoices WHERE id=?1"));
        VCHECK(stmt.bind_all({invoice_id}));
        VTRY(bool row, stmt.step());
        if (!row) return std::optional<Head>{};
        Head h;
        VTRY(h.kind, stmt.get_text(0));
        VTRY(h.status, stmt.get_text(1));
        VTRY(h.party_id, stmt.get_optional_int64(2));
        return std::optional<Head>(std::move(h));
    }();
    VTRY(std::optional<Head> invoice, wrapped(std::move(head)));
    if (!invoice) return fail("فاکتور پیدا نشد");
    if (invoice->status != "active") return fail("این فاکتور قبلاً باطل شده است");

    auto accounts = [&]() -> Result<std::vector<std::optional<std::int64_t>>> {
        VTRY(db::Statement stmt, connection.prepare("SELECT account_id FROM transactions WHERE invoice_id=?1"));
        VCHECK(stmt.bind_all({invoice_id}));
        std::vector<std::optional<std::int64_t>> ids;
        for (;;) {
            VTRY(bool row, stmt.step());
            if (!row) break;
            VTRY(auto id, stmt.get_optional_int64(0));
            ids.push_back(id);
        }
        return ids;
    }();
    VTRY(auto account_ids, wrapped(std::move(accounts)));
    VCHECK(ensure_row_refs_active(connection, account_ids, invoice->party_id));

    const bool purchase = invoice->kind == "purchase";
    std::vector<std::int64_t> reprice;
    if (purchase) {
        struct Short {
            std::string name;
            std::int64_t quantity, stock;
        };
        auto shortage = [&]() -> Result<std::optional<Short>> {
            VTRY(db::Statement stmt,
                 connection.prepare(fmt::format("SELECT pr.name, SUM(m.quantity), {} FROM stock_movements m JOIN "
                                                "products pr ON pr.id=m.product_id WHERE m.invoice_id=?1 GROUP BY "
                                                "m.product_id",
                                                PRODUCT_STOCK_SQL)));
            VCHECK(stmt.bind_all({invoice_id}));
            for (;;) {
                VTRY(bool row, stmt.step());
                if (!row) break;
                Short s;
                VTRY(s.name, stmt.get_text(0));
                VTRY(s.quantity, stmt.get_int64(1));
                VTRY(s.stock, stmt.get_int64(2));
                if (s.stock < s.quantity) return std::optional<Short>(std::move(s));
            }
            return std::optional<Short>{};
        }();
        VTRY(std::optional<Short> found, wrapped(std::move(shortage)));
        if (found)
            return fail(fmt::format("موجودی «{}» ({}) کمتر از مقدار این خرید ({}) است — بخشی از آن فروخته یا در "
                                    "شمارش کم شده است؛ ابتدا آن فروش را باطل یا موجودی را اصلاح کنید",
                                    found->name, format_quantity(found->stock), format_quantity(found->quantity)));

        auto prices = [&]() -> Result<std::vector<std::pair<std::int64_t, std::int64_t>>> {
            VTRY(db::Statement stmt,
                 connection.prepare("SELECT DISTINCT x.product_id, pr.buy_price FROM invoice_items x JOIN products pr "
                                    "ON pr.id=x.product_id WHERE x.invoice_id=?1"));
            VCHECK(stmt.bind_all({invoice_id}));
            std::vector<std::pair<std::int64_t, std::int64_t>> list;
            for (;;) {
                VTRY(bool row, stmt.step());
                if (!row) break;
                VTRY(std::int64_t product, stmt.get_int64(0));
                VTRY(std::int64_t price, stmt.get_int64(1));
                list.emplace_back(product, price);
            }
            return list;
        }();
        VTRY(auto current, wrapped(std::move(prices)));
        for (const auto& [product_id, buy_price] : current) {
            VTRY(auto newest, last_purchase_cost(connection, product_id));
            if (newest && newest->first == invoice_id && newest->second == buy_price) reprice.push_back(product_id);
        }
    }

    VCHECK(wrapped(db::execute(connection, "DELETE FROM stock_movements WHERE invoice_id=?1", {invoice_id})));
    VCHECK(wrapped(db::execute(connection, "DELETE FROM transactions WHERE invoice_id=?1", {invoice_id})));
    VCHECK(wrapped(db::execute(connection, "UPDATE invoices SET status='cancelled', cancelled_at=?2 WHERE id=?1",
                               {invoice_id, now})));

    for (std::int64_t product_id : reprice) {
        VTRY(auto newest, last_purchase_cost(connection, product_id));
        if (newest) {
            VCHECK(set_buy_price(connection, product_id, newest->second));
        } else {
            VTRY(std::int64_t own, wrapped(db::query_int64(connection,
                                                           "SELECT own_buy_price FROM products WHERE id=?1",
                                                           {product_id})));
            VCHECK(set_buy_price(connection, product_id, own));
        }
    }

    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text(kCancelFailed, committed.error()));
    return {};
}

}  // namespace velmora::ledger

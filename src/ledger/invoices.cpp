// Invoices: saving one with its lines, stock, buy prices and payments, and
// cancelling it, each in one transaction.
#include "ledger/invoices.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {

// Saves invoices and cancels them, each as one transaction over the invoice, its lines, stock
// movements, money rows and buy prices. Saving prices the lines first, then checks payments, stock
// and the bounds of the books, and only then writes, because the later steps rely on amounts the
// earlier ones have checked. Cancelling deletes the movements and money rows by invoice id but
// keeps the invoice and its lines. Buy prices follow the newest active purchase, so both paths
// look that purchase up again: saving after its lines are written, cancelling before and after the
// status changes.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::string_view kSaveFailed = "ثبت فاکتور ناموفق بود";
constexpr std::string_view kCancelFailed = "ابطال فاکتور ناموفق بود";

// Clamps where a plain sum would overflow. An overflow needs two operands of the same sign, so the
// sign of b alone tells which limit was passed. A clamped sum stays huge, so the comparison with a
// bound that follows still refuses it, where a wrapped one could turn negative and pass.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? kMax64 : kMin64;
}

// One line ready to be written. A line without a product has only a title; its unit and code stay
// empty and its stock is not tracked.
struct PricedLine {
    std::optional<std::int64_t> product_id;
    std::string code;
    std::string title;
    std::string unit;
    std::int64_t quantity = 0;
    std::int64_t unit_price = 0;
    // On a sale this is the product's buy price at that moment, or 0 for a line without a product.
    // On a purchase store_invoice replaces it with the price paid after the discount.
    std::int64_t unit_cost = 0;
    std::int64_t total_amount = 0;
    // Set only from a product row, so wherever it is true product_id has a value and can be
    // dereferenced.
    bool track_stock = false;
};

// What one sale takes of one product over all its lines; the name is kept for the message about
// missing stock.
struct Demand {
    std::string name;
    std::int64_t quantity = 0;
};

// Sales and purchases are numbered separately, each from 1. A cancelled invoice keeps its row and
// so its number, which is not given out again.
Result<std::int64_t> next_invoice_number(db::Connection& connection, std::string_view kind) {
    assert(connection.in_transaction());  // the number holds only until the insert lands
    return db::query_int64(connection, "SELECT COALESCE(MAX(number), 0) + 1 FROM invoices WHERE kind=?1", {kind});
}

}  // namespace

// The price is for 1000 of the quantity, so quantities count thousandths of a unit. Adding 500
// before the division rounds halves up: quantity 1500 at price 333 makes 499500, plus 500 is
// 500000, and the amount is 500 instead of 499.
std::int64_t line_amount(std::int64_t quantity, std::int64_t unit_price) {
    // Both checked by the caller, so the product fits in 128 bits.
    assert(quantity >= 1 && quantity <= MAX_AMOUNT);
    assert(unit_price >= 0 && unit_price <= MAX_AMOUNT);
    __int128 amount = (static_cast<__int128>(quantity) * unit_price + 500) / 1000;
    // Narrowing a larger value would change it; the clamped one goes on to the check against
    // MAX_AMOUNT in price_lines.
    return amount > kMax64 ? kMax64 : static_cast<std::int64_t>(amount);
}

// Gives a line its share of the discount by scaling the unit price by total / items_total. As the
// total is at most the items total, the result is at most the unit price. An items total of 0
// would divide by zero, so the caller comes here only with a discount above 0.
std::int64_t discounted_unit_cost(std::int64_t unit_price, std::int64_t total, std::int64_t items_total) {
    // A discount is at most the items total, which is then above zero.
    assert(items_total > 0 && items_total <= MAX_AMOUNT && total >= 0 && total <= items_total);
    assert(unit_price >= 0 && unit_price <= MAX_AMOUNT);
    // Doubling both sides of the fraction and adding items_total rounds halves up without
    // fractions. Price 5 with 900 left of 1000 is 4.5: the numerator is 9000 + 1000 = 10000, the
    // divisor 2000, the result 5.
    __int128 numerator = static_cast<__int128>(2) * total * unit_price + items_total;
    return static_cast<std::int64_t>(numerator / (static_cast<__int128>(2) * items_total));
}

namespace {

// The newest active purchase line of the product with a positive cost: (invoice id, unit cost).
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> last_purchase_cost(db::Connection& connection,
                                                                                std::int64_t product_id) {
    using Found = std::optional<std::pair<std::int64_t, std::int64_t>>;
    auto read = [&]() -> Result<Found> {
        // Newest goes by the invoice's date, then by its id, then by the line's id, so on equal
        // dates the later saved invoice wins, and within one invoice the last line of the product.
        // Lines with cost 0 are passed over and cancelled purchases do not count.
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

// Changes buy_price alone; own_buy_price stays as it is, because restore_buy_prices falls back to
// it when no purchase is left.
Status set_buy_price(db::Connection& connection, std::int64_t product_id, std::int64_t price) {
    assert(connection.in_transaction());  // with the read of the newest purchase that chose the price
    auto updated = db::execute(connection, "UPDATE products SET buy_price=?1 WHERE id=?2", {price, product_id});
    if (!updated) return fail(format_error_text("ذخیره قیمت خرید ناموفق بود", updated.error()));
    return {};
}

}  // namespace

namespace {

// Errors of the database while saving or cancelling carry the sentence of the
// operation before the cause.
template <typename R>
R saving(R result) {
    // Meant for raw database results only. Helpers that word their own errors, such as
    // last_purchase_cost, are passed on without it, or the message would carry two sentences.
    if (!result) return fail(format_error_text(kSaveFailed, result.error()));
    return result;
}

template <typename R>
R cancelling(R result) {
    if (!result) return fail(format_error_text(kCancelFailed, result.error()));
    return result;
}

// Fills a line from its active product (name, unit, buy price, stock flag,
// code); false when there is no such product.
Result<bool> read_product_line(db::Connection& connection, std::int64_t product_id, PricedLine& line) {
    VTRY(db::Statement stmt,
         connection.prepare_cached(
             "SELECT name, unit, buy_price, track_stock, code FROM products WHERE id=?1 AND active=1"));
    VCHECK(stmt.bind_all({product_id}));
    VTRY(bool row, stmt.step());
    if (!row) return false;
    VTRY(line.title, stmt.get_text(0));
    VTRY(line.unit, stmt.get_text(1));
    // The buy price becomes the line's cost, which a sale keeps.
    VTRY(line.unit_cost, stmt.get_int64(2));
    VTRY(line.track_stock, stmt.get_bool(3));
    VTRY(line.code, stmt.get_text(4));
    return true;
}

// For a purchase the demand stays empty, so check_stock has nothing to refuse. The items total is
// at most MAX_AMOUNT once price_lines has succeeded.
struct PricedInvoice {
    std::vector<PricedLine> lines;
    std::map<std::int64_t, Demand> demand;  // counted products of a sale, by id
    std::int64_t items_total = 0;
};

// Checks every line and prices it; a sale also sums what it takes of each
// counted product.
Result<PricedInvoice> price_lines(db::Connection& connection, const InvoiceInput& input, bool sale) {
    PricedInvoice priced;
    priced.lines.reserve(input.items.size());
    for (const InvoiceItemInput& item : input.items) {
        // Both checks have to come before line_amount, which only asserts the ranges of quantity
        // and price.
        VCHECK(check_required_amount(item.quantity, "تعداد"));
        VCHECK(check_amount(item.unit_price, "قیمت"));
        PricedLine line;
        line.product_id = item.product_id;
        line.quantity = item.quantity;
        line.unit_price = item.unit_price;
        if (item.product_id) {
            VTRY(bool found, saving(read_product_line(connection, *item.product_id, line)));
            if (!found) return fail("کالا پیدا نشد");
        } else {
            // The typed title is used only here; a line with a product takes the product's stored
            // name instead.
            line.title = trim(item.title);
            if (line.title.empty()) return fail(missing_text("شرح قلم"));
        }
        if (sale && line.track_stock) {
            // Lines of the same product share one entry. With a stock of 4000, two lines of 2000
            // and 3000 would each fit alone, but their sum of 5000 is refused.
            auto [entry, fresh] = priced.demand.try_emplace(*line.product_id, Demand{line.title, 0});
            if (__builtin_add_overflow(entry->second.quantity, line.quantity, &entry->second.quantity))
                return fail(too_large_text("تعداد"));
        }
        line.total_amount = line_amount(line.quantity, line.unit_price);
        priced.items_total = saturating_add(priced.items_total, line.total_amount);
        // Checked after each line, so an invoice that is too large stops at the line that crosses
        // the bound.
        if (priced.items_total > MAX_AMOUNT) return fail(too_large_text("جمع فاکتور"));
        priced.lines.push_back(std::move(line));
    }
    return priced;
}

// The payments: each positive, from an active account, together not above the
// total; anything left unpaid needs a party.
Status check_payments(db::Connection& connection, const InvoiceInput& input, std::int64_t total, bool sale) {
    // Summed with clamping, so payments that would overflow still end above the total and are
    // refused.
    std::int64_t paid = 0;
    for (const InvoicePaymentInput& payment : input.payments) {
        VCHECK(check_required_amount(payment.amount, kPaymentAmountLabel));
        VCHECK(ensure_active_row(connection, ActiveTable::Accounts, payment.account_id, "حساب پیدا نشد"));
        paid = saturating_add(paid, payment.amount);
    }
    if (paid > total) return fail("مبلغ پرداختی بیشتر از مبلغ فاکتور است");
    // Only an exactly paid invoice can do without a party. With a total of 500000 and 300000 paid,
    // 200000 stays owed, and somebody has to owe it. No payments at all are fine when the total is
    // 0.
    if (paid < total && !input.party_id)
        return fail(sale ? "برای فروش نسیه، مشتری را انتخاب کنید" : "برای خرید نسیه، تأمینکننده را انتخاب کنید");
    return {};
}

// A sale may not take more of a counted product than its stock.
Status check_stock(db::Connection& connection, const std::map<std::int64_t, Demand>& demand) {
    assert(connection.in_transaction());  // the stock read holds until the sale's movements land
    // Each product appears once with its whole demand, so comparing it with the stock once is
    // enough. Taking exactly the stock is allowed.
    for (const auto& [product_id, wanted] : demand) {
        VTRY(std::int64_t stock, product_stock(connection, product_id));
        if (wanted.quantity > stock)
            return fail(fmt::format("موجودی «{}» کافی نیست (موجودی: {})", wanted.name, format_quantity(stock)));
    }
    return {};
}

// Writes one item row for each line and, for a counted product, one movement next to it. The
// movements carry the invoice id, by which void_invoice deletes them and find_shortage sums them.
Status write_lines(db::Connection& connection, const InvoiceInput& input, const std::vector<PricedLine>& lines,
                   std::int64_t invoice_id, bool sale) {
    assert(connection.in_transaction());
    for (const PricedLine& line : lines) {
        assert(line.quantity >= 1 && line.quantity <= MAX_AMOUNT);  // price_lines checked both
        assert(line.total_amount >= 0 && line.total_amount <= MAX_AMOUNT);
        // Title, unit, code and cost are copied into the row, so a later change of the product
        // leaves the saved invoice as it was.
        VCHECK(saving(db::execute(
            connection,
            "INSERT INTO invoice_items(invoice_id, product_id, title, unit, quantity, "
            "unit_price, unit_cost, total_amount, code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9)",
            {invoice_id, db::optional_value(line.product_id), std::string_view(line.title), std::string_view(line.unit),
             line.quantity, line.unit_price, line.unit_cost, line.total_amount, std::string_view(line.code)})));
        if (line.track_stock) {
            // A sale takes stock out, so its quantity is negated; a purchase adds it. A line of
            // 2000 gives -2000 on a sale and 2000 on a purchase.
            VCHECK(saving(db::execute(connection,
                                      "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                                      {*line.product_id, sale ? -line.quantity : line.quantity,
                                       std::string_view(input.kind), invoice_id, input.at})));
        }
    }
    return {};
}

// A purchase that is now the newest with a cost for a product sets its buy price.
Status take_purchase_prices(db::Connection& connection, const std::vector<PricedLine>& lines, std::int64_t invoice_id) {
    std::vector<std::int64_t> products;
    for (const PricedLine& line : lines)
        if (line.product_id) products.push_back(*line.product_id);
    // unique drops only neighbouring repeats, so the list is sorted first; a product on several
    // lines is then looked up once.
    std::sort(products.begin(), products.end());
    products.erase(std::unique(products.begin(), products.end()), products.end());
    for (std::int64_t product_id : products) {
        VTRY(auto newest, last_purchase_cost(connection, product_id));
        if (newest && newest->first == invoice_id) VCHECK(set_buy_price(connection, product_id, newest->second));
    }
    return {};
}

// Writes a money row for each payment: receipt for a sale, payment for a purchase. The row takes
// the invoice's date, and its invoice id lets void_invoice find it again.
Status write_payments(db::Connection& connection, const InvoiceInput& input, std::int64_t invoice_id, bool sale,
                      std::int64_t now) {
    assert(connection.in_transaction());
    for (const InvoicePaymentInput& payment : input.payments) {
        assert(payment.amount >= 1 && payment.amount <= MAX_AMOUNT);  // check_payments checked it
        VCHECK(saving(db::execute(connection,
                                  "INSERT INTO transactions(kind, at, amount, account_id, party_id, invoice_id, "
                                  "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                  {std::string_view(sale ? "receipt" : "payment"), input.at, payment.amount,
                                   payment.account_id, db::optional_value(input.party_id), invoice_id, now})));
    }
    return {};
}

// The invoice's rows keep the books within their bounds: ids for every new
// row, and the turnover of its party, of its payments' accounts and of its
// counted products.
Status check_bounds(db::Connection& connection, const InvoiceInput& input, const std::vector<PricedLine>& lines,
                    std::int64_t total) {
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    // Sums every counted product for sales and purchases alike, without a sign, while the demand
    // of price_lines covers sales only.
    std::map<std::int64_t, std::int64_t> moved;  // product -> quantity
    for (const PricedLine& line : lines)
        if (line.track_stock) moved[*line.product_id] = saturating_add(moved[*line.product_id], line.quantity);
    // Counts lines, not products, because write_lines inserts one movement for each counted line:
    // two lines of one product need two ids.
    std::int64_t movements = 0;
    for (const PricedLine& line : lines) movements += line.track_stock ? 1 : 0;
    VCHECK(ensure_id_room(connection, IdTable::Invoices));
    VCHECK(ensure_id_room(connection, IdTable::InvoiceItems, count(lines.size())));
    VCHECK(ensure_id_room(connection, IdTable::StockMovements, movements));
    VCHECK(ensure_id_room(connection, IdTable::Transactions, count(input.payments.size())));

    if (input.party_id) VCHECK(ensure_turnover_room(connection, TurnoverOf::Party, *input.party_id, total));
    // Payments into the same account are added up first, so the account is checked against their
    // sum and not against each one apart.
    std::map<std::int64_t, std::int64_t> paid;  // account -> amount, at most the total
    for (const InvoicePaymentInput& payment : input.payments)
        paid[payment.account_id] = saturating_add(paid[payment.account_id], payment.amount);
    for (const auto& [account_id, amount] : paid)
        VCHECK(ensure_turnover_room(connection, TurnoverOf::Account, account_id, amount));
    for (const auto& [product_id, quantity] : moved)
        VCHECK(ensure_turnover_room(connection, TurnoverOf::Product, product_id, quantity));
    return {};
}

}  // namespace

// Returns the new invoice's id. Every check stands before the first insert, and a purchase differs
// from a sale in its costs, its stock sign and the update of buy prices.
Result<std::int64_t> store_invoice(db::Connection& connection, const InvoiceInput& input, std::int64_t now) {
    const bool sale = input.kind == "sale";
    if (!sale && input.kind != "purchase") return fail("نوع فاکتور نامعتبر است");
    VCHECK(check_not_future(input.at, now));
    if (input.items.empty()) return fail("دستکم یک قلم به فاکتور اضافه کنید");

    // Opened before the first read, because the stock, the next number and the newest purchase
    // have to stay valid until the rows that depend on them are written.
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kSaveFailed, begun.error()));

    if (input.party_id)
        VCHECK(ensure_active_row(connection, ActiveTable::Parties, *input.party_id, "طرفحساب پیدا نشد"));

    VTRY(PricedInvoice priced, price_lines(connection, input, sale));
    const std::int64_t items_total = priced.items_total;
    // Checked before the subtraction; that the total is at most the items total, as asserted
    // further down, rests on it.
    VCHECK(check_amount(input.discount_amount, "تخفیف"));
    const std::int64_t total = items_total - input.discount_amount;
    // A discount equal to the items total is allowed and gives a total of 0.
    if (total < 0) return fail("تخفیف بیشتر از جمع فاکتور است");

    // A purchase's lines cost what was paid for them, the discount spread over them.
    if (!sale) {
        // With items of 1000000 and a discount of 100000, a line priced 200000 costs 180000.
        // Without a discount the price is taken as it is, which also keeps an items total of 0
        // away from the division.
        for (PricedLine& line : priced.lines)
            line.unit_cost =
                input.discount_amount > 0 ? discounted_unit_cost(line.unit_price, total, items_total) : line.unit_price;
    }

    VCHECK(check_payments(connection, input, total, sale));
    VCHECK(check_stock(connection, priced.demand));
    VCHECK(check_bounds(connection, input, priced.lines, total));

    assert(items_total <= MAX_AMOUNT && total >= 0 && total <= items_total);
    VTRY(std::int64_t number, saving(next_invoice_number(connection, input.kind)));
    if (number > MAX_ID) return fail(std::string(kBooksFull));
    std::string note = trim(input.note);
    VCHECK(saving(db::execute(connection,
                              "INSERT INTO invoices(kind, number, party_id, at, items_amount, discount_amount, "
                              "total_amount, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                              {std::string_view(input.kind), number, db::optional_value(input.party_id), input.at,
                               items_total, input.discount_amount, total, std::string_view(note), now})));
    // Has to be read before write_lines, whose own inserts would replace the last id.
    const std::int64_t invoice_id = db::last_insert_id(connection);

    VCHECK(write_lines(connection, input, priced.lines, invoice_id, sale));
    // Only after the lines are written, since the lookup of the newest purchase reads them from
    // the table.
    if (!sale) VCHECK(take_purchase_prices(connection, priced.lines, invoice_id));
    VCHECK(write_payments(connection, input, invoice_id, sale, now));

    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text(kSaveFailed, committed.error()));
    return invoice_id;
}

namespace {

struct InvoiceHead {
    std::string kind;
    std::string status;
    std::optional<std::int64_t> party_id;
};

// An empty optional means there is no such invoice, which void_invoice reports apart from a
// database error.
Result<std::optional<InvoiceHead>> read_invoice_head(db::Connection& connection, std::int64_t invoice_id) {
    VTRY(db::Statement stmt, connection.prepare("SELECT kind, status, party_id FROM invoices WHERE id=?1"));
    VCHECK(stmt.bind_all({invoice_id}));
    VTRY(bool row, stmt.step());
    if (!row) return std::optional<InvoiceHead>{};
    InvoiceHead head;
    VTRY(head.kind, stmt.get_text(0));
    VTRY(head.status, stmt.get_text(1));
    VTRY(head.party_id, stmt.get_optional_int64(2));
    return std::optional<InvoiceHead>(std::move(head));
}

// The accounts of the invoice's payments.
Result<std::vector<std::optional<std::int64_t>>> read_payment_accounts(db::Connection& connection,
                                                                       std::int64_t invoice_id) {
    VTRY(db::Statement stmt, connection.prepare("SELECT account_id FROM transactions WHERE invoice_id=?1"));
    VCHECK(stmt.bind_all({invoice_id}));
    std::vector<std::optional<std::int64_t>> ids;
    for (;;) {
        VTRY(bool row, stmt.step());
        if (!row) break;
        // One entry for each money row, so an account that took two payments appears twice.
        VTRY(auto id, stmt.get_optional_int64(0));
        ids.push_back(id);
    }
    return ids;
}

struct Shortage {
    std::string name;
    std::int64_t quantity = 0, stock = 0;
};

// The first product of a purchase whose stock is now below what the purchase
// brought in, so cancelling it would take the stock below 0.
Result<std::optional<Shortage>> find_shortage(db::Connection& connection, std::int64_t invoice_id) {
    // Grouping by product adds up several lines of the same one. The sum is positive because
    // write_lines stores purchases with a plus sign; the stock expression gives what is there now.
    VTRY(db::Statement stmt,
         connection.prepare(fmt::format("SELECT pr.name, SUM(m.quantity), {} FROM stock_movements m JOIN "
                                        "products pr ON pr.id=m.product_id WHERE m.invoice_id=?1 GROUP BY "
                                        "m.product_id",
                                        PRODUCT_STOCK_SQL)));
    VCHECK(stmt.bind_all({invoice_id}));
    for (;;) {
        VTRY(bool row, stmt.step());
        if (!row) break;
        Shortage s;
        VTRY(s.name, stmt.get_text(0));
        VTRY(s.quantity, stmt.get_int64(1));
        VTRY(s.stock, stmt.get_int64(2));
        // If the purchase brought 5000 and 2000 were sold since, the stock is 3000 and cancelling
        // would leave -2000. An equal stock is fine and goes down to 0.
        if (s.stock < s.quantity) return std::optional<Shortage>(std::move(s));
    }
    return std::optional<Shortage>{};
}

// The products of the purchase with their buy prices now.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> read_buy_prices(db::Connection& connection,
                                                                           std::int64_t invoice_id) {
    // The join leaves out lines without a product, and DISTINCT gives a product on several lines
    // once.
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
}

// The products whose buy price came from this purchase and still stands.
Result<std::vector<std::int64_t>> prices_from_purchase(db::Connection& connection, std::int64_t invoice_id) {
    // Has to run while the invoice is still active, because last_purchase_cost does not see
    // cancelled ones.
    VTRY(auto current, cancelling(read_buy_prices(connection, invoice_id)));
    std::vector<std::int64_t> reprice;
    for (const auto& [product_id, buy_price] : current) {
        VTRY(auto newest, last_purchase_cost(connection, product_id));
        // The buy price must still equal the cost of this purchase; one that was changed since
        // then stays untouched by the cancelling.
        if (newest && newest->first == invoice_id && newest->second == buy_price) reprice.push_back(product_id);
    }
    return reprice;
}

// Each product's buy price falls back to the newest purchase left, else to the
// price typed for the product itself.
Status restore_buy_prices(db::Connection& connection, const std::vector<std::int64_t>& products) {
    // Called after the status has changed, so the lookup no longer finds the cancelled purchase
    // and gives the one before it.
    for (std::int64_t product_id : products) {
        VTRY(auto newest, last_purchase_cost(connection, product_id));
        if (newest) {
            VCHECK(set_buy_price(connection, product_id, newest->second));
        } else {
            VTRY(std::int64_t own, cancelling(db::query_int64(
                                       connection, "SELECT own_buy_price FROM products WHERE id=?1", {product_id})));
            VCHECK(set_buy_price(connection, product_id, own));
        }
    }
    return {};
}

}  // namespace

// Checks first, then deletes and marks, then restores prices. The products to reprice are
// collected before the status changes and repriced after it, and this order must stay.
Status void_invoice(db::Connection& connection, std::int64_t invoice_id, std::int64_t now) {
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kCancelFailed, begun.error()));

    VTRY(std::optional<InvoiceHead> invoice, cancelling(read_invoice_head(connection, invoice_id)));
    if (!invoice) return fail("فاکتور پیدا نشد");
    if (invoice->status != "active") return fail("این فاکتور قبلاً باطل شده است");

    VTRY(auto account_ids, cancelling(read_payment_accounts(connection, invoice_id)));
    // Removing the payments changes the balances of their accounts and party, so those have to be
    // active still.
    VCHECK(ensure_row_refs_active(connection, account_ids, invoice->party_id));

    // Stays empty for a sale, for which restore_buy_prices then does nothing.
    std::vector<std::int64_t> reprice;
    // Only a purchase can lack stock on cancelling, since taking back a sale returns its goods.
    if (invoice->kind == "purchase") {
        VTRY(std::optional<Shortage> found, cancelling(find_shortage(connection, invoice_id)));
        if (found)
            return fail(
                fmt::format("موجودی «{}» ({}) کمتر از مقدار این خرید ({}) است — بخشی از آن فروخته یا در "
                            "شمارش کم شده است؛ ابتدا آن فروش را باطل یا موجودی را اصلاح کنید",
                            found->name, format_quantity(found->stock), format_quantity(found->quantity)));
        VTRY(reprice, prices_from_purchase(connection, invoice_id));
    }

    // Deleting the movements and the money rows takes back the invoice's effect on stock and
    // accounts. Its item rows are left in place, so the cancelled invoice can still be read with
    // its lines.
    VCHECK(cancelling(db::execute(connection, "DELETE FROM stock_movements WHERE invoice_id=?1", {invoice_id})));
    VCHECK(cancelling(db::execute(connection, "DELETE FROM transactions WHERE invoice_id=?1", {invoice_id})));
    VCHECK(cancelling(db::execute(connection, "UPDATE invoices SET status='cancelled', cancelled_at=?2 WHERE id=?1",
                                  {invoice_id, now})));
    VCHECK(restore_buy_prices(connection, reprice));

    if (auto committed = transaction.commit(); !committed)
        return fail(format_error_text(kCancelFailed, committed.error()));
    return {};
}

}  // namespace velmora::ledger

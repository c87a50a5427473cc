// The sample shop's demo data, written through the ledger's own rules.
#include "demo/demo.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/accounts.hpp"
#include "ledger/cheques.hpp"
#include "ledger/invoices.hpp"
#include "ledger/ledger.hpp"
#include "ledger/money.hpp"
#include "ledger/parties.hpp"
#include "ledger/products.hpp"

namespace velmora::demo {

namespace {

// Days are counted as fixed 86400-second steps back from now, not as calendar days.
constexpr std::int64_t kDay = 86400;
// 44 × 86400 + 60000 seconds. This puts the opening records 3000 seconds before the first
// purchase, which opening-day stocking dates 57000 seconds before the end of day 44.
constexpr std::int64_t kStartOffset = 3861600;  // 44 days, 16 hours and 40 minutes
constexpr int kFirstDay = 44;

// Prices are per whole unit, and low and target are whole units too, while the ledger holds
// quantities in thousandths. Each use of low or target is therefore scaled: a low of 3 is stored
// as 3000.
struct Good {
    std::string_view name;
    std::string_view unit;
    std::int64_t sale_price;
    std::int64_t buy_price;
    std::int64_t low;     // units
    std::int64_t target;  // units
    int supplier;         // 1..3
    // Marks goods sold by the metre. These sell in half-metre steps from 2 to 8, and the day 3
    // voided sale skips them.
    bool by_length;
    int service;  // 1..4, 0 for none
};

// Position matters here. Products are stored in this order, and day_event picks entries 2, 10, 12
// and 18 by index, so a new good belongs at the end. A longer table also changes what each random
// draw selects, because sale() takes the draw modulo the size.
constexpr std::array<Good, 19> kGoods{{
    {"پخش صفحه جداشو پایونیر", "عدد", 4800000, 4000000, 3, 16, 1, false, 1},
    {"مانیتور اندروید 9 اینچ", "عدد", 9500000, 7800000, 2, 12, 1, false, 1},
    {"مانیتور اندروید 10 اینچ", "عدد", 12800000, 10600000, 2, 10, 1, false, 1},
    {"باند بیضی کنوود", "جفت", 5200000, 4300000, 3, 14, 1, false, 2},
    {"باند گرد 6 اینچ", "جفت", 2900000, 2350000, 4, 18, 1, false, 2},
    {"سوپر تیوتر", "جفت", 1400000, 1100000, 4, 18, 1, false, 2},
    {"آمپلیفایر چهار کانال", "عدد", 7600000, 6200000, 2, 10, 1, false, 2},
    {"ساب ووفر 12 اینچ", "عدد", 6900000, 5600000, 2, 10, 1, false, 2},
    {"دزدگیر ماجیکار", "عدد", 5600000, 4500000, 3, 14, 2, false, 3},
    {"دزدگیر ساده با ریموت", "عدد", 2600000, 2050000, 3, 14, 2, false, 3},
    {"ردیاب جی پی اس خودرو", "عدد", 3900000, 3100000, 3, 16, 2, false, 3},
    {"قفل مرکزی چهار درب", "دست", 1500000, 1150000, 3, 14, 2, false, 3},
    {"دوربین دنده عقب", "عدد", 950000, 720000, 5, 30, 3, false, 4},
    {"سنسور دنده عقب چهار چشم", "دست", 1250000, 950000, 4, 20, 3, false, 4},
    {"دوربین ثبت وقایع", "عدد", 3400000, 2750000, 3, 14, 3, false, 4},
    {"کابل برق آمپلیفایر", "متر", 95000, 70000, 40, 250, 3, true, 0},
    {"سیم باند", "متر", 38000, 27000, 60, 400, 3, true, 0},
    {"قاب پخش", "عدد", 650000, 480000, 5, 30, 3, false, 1},
    {"سوکت پخش", "عدد", 220000, 150000, 10, 50, 3, false, 0},
}};

struct Service {
    std::string_view name;
    std::int64_t price;
};

// Order must match Good::service, which is one-based: service 1 is entry 0 here and in services_.
constexpr std::array<Service, 4> kServices{{
    {"نصب پخش", 450000},
    {"نصب باند و آمپلیفایر", 600000},
    {"نصب دزدگیر و ردیاب", 850000},
    {"نصب دوربین و سنسور", 550000},
}};

struct PartyRow {
    std::string_view name;
    std::string_view kind;
    std::int64_t opening_balance;
};

// The order within each kind is relied upon. The first supplier here is supplier 1 in kGoods, and
// day_event addresses customers_[0] to customers_[3] directly, so inserting a row in the middle
// would move cheques and the credit sale to other parties.
constexpr std::array<PartyRow, 8> kParties{{
    {"بازرگانی صوت پارس", "supplier", 0},
    {"پخش دزدگیر و ردیاب امین", "supplier", 0},
    {"عمده فروشی لوازم جانبی خودرو البرز", "supplier", 0},
    {"آقای رضایی", "customer", 6500000},
    {"آژانس تاکسی تلفنی ستاره", "customer", 9000000},
    {"نمایشگاه اتومبیل آریا", "customer", 28000000},
    {"تعمیرگاه برق خودرو مهدی", "customer", 12000000},
    {"حسین کریمی (نصاب)", "customer", 0},
}};

// Bank names of the cheques: the shop's own bank, then those of customers 3, 2 and 1.
constexpr std::string_view kShopBank = "بانک ملت";
constexpr std::string_view kBankOfCustomer3 = "بانک ملی";
constexpr std::string_view kBankOfCustomer2 = "بانک صادرات";
constexpr std::string_view kBankOfCustomer1 = "بانک تجارت";

// Each value is the index of its row in kCategories and of its id in categories_, so the enum and
// the table must be changed together.
enum CategoryIndex { Rent, Bills, Wages, Transport, Repairs, Supplies, Taxes, Advertising, Services, OtherIncome };

struct CategoryRow {
    std::string_view name;
    std::string_view kind;
};

constexpr std::array<CategoryRow, 10> kCategories{{
    {"اجاره", "expense"},
    {"قبوض", "expense"},
    {"حقوق و دستمزد", "expense"},
    {"حمل و نقل", "expense"},
    {"تعمیرات", "expense"},
    {"ملزومات مغازه", "expense"},
    {"مالیات و عوارض", "expense"},
    {"تبلیغات", "expense"},
    {"خدمات", "income"},
    {"درآمد متفرقه", "income"},
}};

// The good pointer refers to an element of the constant kGoods table, which lives as long as the
// program, so entries can be copied freely.
struct ProductEntry {
    std::int64_t id;
    const Good* good;
};

// Something to do to a stored cheque on a later simulated day. A true clear records it as cleared
// through the bank account; false marks it bounced. The cheque id is written as 0 in day_event and
// filled in by write_cheque once the ledger has returned the real one.
struct ChequeEvent {
    int day;
    std::int64_t cheque;
    bool clear;
};

// A purchase line in whole units, unlike the thousandths of ledger::InvoiceItemInput.
// demo_purchase does the conversion.
struct Line {
    std::int64_t product;  // product id
    std::int64_t units;
};

// Plays the shop's history day by day through ledger calls. opening() must succeed first, since it
// fills the ids that the other steps use. Later steps read stock and balances back from the ledger
// instead of tracking them here, so they have to run in the order of simulated time.
class Generator {
public:
    Generator(db::Connection& connection, std::int64_t now) : c_(connection), now_(now) {}

    Result<DemoCounts> run();

private:
    // The reference moment of a simulated day, where a larger day is further in the past: base(0)
    // is now and base(7) is now − 604800. Most daily records are dated here, while sales and
    // purchases fall somewhat before it.
    std::int64_t base(int day) const { return now_ - day * kDay; }

    // ---- record builders ----
    static ledger::Party demo_party(std::string_view name, std::string_view kind, std::int64_t opening) {
        ledger::Party party;
        party.name = name;
        party.kind = kind;
        party.opening_balance = opening;
        return party;
    }

    // Takes the first account of the given kind if there is one, keeping its name and other
    // fields, and otherwise starts a new one. In both cases the opening balance is set to the demo
    // amount before storing, so an existing account loses the one it had.
    Result<std::int64_t> demo_account_of_kind(const std::vector<ledger::Account>& accounts, std::string_view kind,
                                              std::string_view name, std::int64_t opening, std::int64_t at) {
        ledger::Account account;
        auto found =
            std::find_if(accounts.begin(), accounts.end(), [&](const ledger::Account& a) { return a.kind == kind; });
        if (found != accounts.end()) {
            account = *found;
        } else {
            account.name = name;
            account.kind = kind;
        }
        account.opening_balance = opening;
        return ledger::store_account(c_, account, at);
    }

    // Returns the id of an active category with the same name and kind, and creates one when none
    // matches, so categories already in the database are not doubled.
    Result<std::int64_t> demo_category(std::string_view name, std::string_view kind) {
        // The result has three outcomes: an error, success with an empty optional for no such row,
        // and success with an id. The lambda gives VTRY and VCHECK a place to return to, so that
        // their error can be given its message below.
        auto found = [&]() -> Result<std::optional<std::int64_t>> {
            VTRY(db::Statement stmt, c_.prepare("SELECT id FROM categories WHERE active=1 AND kind=?1 AND name=?2"));
            VCHECK(stmt.bind_all({kind, name}));
            VTRY(bool row, stmt.step());
            if (!row) return std::optional<std::int64_t>{};
            VTRY(std::int64_t id, stmt.get_int64(0));
            return std::optional<std::int64_t>(id);
        }();
        if (!found) return fail(format_error_text("could not read the categories", found.error()));
        if (*found) return **found;
        ledger::Category category;
        category.name = name;
        category.kind = kind;
        return ledger::store_category(c_, category);
    }

    // Builds the input without storing it. Payments of zero or less are dropped here, so callers
    // can pass a computed share, such as half of a tiny total, without checking it first.
    static ledger::InvoiceInput demo_invoice_input(std::string_view kind, std::optional<std::int64_t> party,
                                                   std::int64_t at, std::vector<ledger::InvoiceItemInput> lines,
                                                   std::int64_t discount,
                                                   const std::vector<ledger::InvoicePaymentInput>& payments) {
        ledger::InvoiceInput input;
        input.kind = kind;
        input.party_id = party;
        input.at = at;
        input.items = std::move(lines);
        input.discount_amount = discount;
        for (const auto& payment : payments)
            if (payment.amount > 0) input.payments.push_back(payment);
        return input;
    }

    // Records one purchase invoice at buying prices, with the share chosen by percent paid from
    // the bank account and the rest left unpaid. An empty list writes nothing, which is what a
    // restocking day gives for a supplier whose goods are all well stocked.
    Status demo_purchase(int supplier, const std::vector<Line>& lines, std::int64_t at, std::int64_t percent) {
        if (lines.empty()) return {};
        std::vector<ledger::InvoiceItemInput> items;
        std::int64_t total = 0;
        for (const Line& line : lines) {
            const Good& good = good_of(line.product);
            // Quantities go to the ledger in thousandths, but the total uses whole units. Sixteen
            // units at 4000000 become quantity 16000 and add 64000000 to the total.
            items.push_back({line.product, "", line.units * 1000, good.buy_price});
            total += good.buy_price * line.units;
        }
        const std::int64_t paid = purchase_payment(total, percent);
        auto input = demo_invoice_input("purchase", suppliers_[supplier - 1], at, std::move(items), 0, {{bank_, paid}});
        VCHECK(ledger::store_invoice(c_, input, at));
        return {};
    }

    std::vector<ProductEntry> demo_supplier_products(int supplier) const {
        std::vector<ProductEntry> entries;
        for (const ProductEntry& entry : products_)
            if (entry.good->supplier == supplier) entries.push_back(entry);
        return entries;
    }

    // A linear search, cheap for a table of this size. The reference points into kGoods, not into
    // products_.
    const Good& good_of(std::int64_t product_id) const {
        for (const ProductEntry& entry : products_)
            if (entry.id == product_id) return *entry.good;
        return kGoods[0];  // unreachable: every id comes from products_
    }

    // Rows start out as paid. Day 0 clears that flag on its two rows before storing them.
    static ledger::Transaction money_row(std::string_view kind, std::string_view title, std::int64_t category,
                                         std::int64_t amount, std::int64_t account, std::int64_t at) {
        ledger::Transaction row;
        row.kind = kind;
        row.title = title;
        row.category_id = category;
        row.amount = amount;
        row.account_id = account;
        row.at = at;
        row.paid = true;
        return row;
    }

    // A paid income or expense row of one of the demo categories.
    Status demo_money(std::string_view kind, std::string_view title, CategoryIndex category, std::int64_t amount,
                      std::int64_t account, std::int64_t at) {
        VCHECK(ledger::store_transaction(c_, money_row(kind, title, categories_[category], amount, account, at), at));
        return {};
    }

    // Sets no category. The one cheque without a party, on day 3, has its category and note added
    // afterwards.
    static ledger::Cheque demo_cheque(std::string_view kind, std::optional<std::int64_t> party, std::int64_t amount,
                                      std::int64_t due, std::string_view number, std::string_view bank) {
        ledger::Cheque cheque;
        cheque.kind = kind;
        cheque.party_id = party;
        cheque.amount = amount;
        cheque.due_at = due;
        cheque.number = number;
        cheque.bank = bank;
        return cheque;
    }

    // Stores the cheque and, when an event is given, queues it under the new id for cheque_events.
    // With no event, the cheque stays as stored for the rest of the run.
    Status write_cheque(const ledger::Cheque& cheque, std::int64_t at, std::optional<ChequeEvent> event) {
        VTRY(std::int64_t id, ledger::store_cheque(c_, cheque, at));
        if (event) {
            event->cheque = id;
            cheque_events_.push_back(*event);
        }
        return {};
    }

    // The table name is formatted into the SQL because a bound parameter cannot stand for a table
    // name. Pass fixed names, as run() does. There is no filter, so every row in the table counts,
    // whatever its state.
    Result<std::int64_t> count_table_rows(std::string_view table) {
        auto count = db::query_int64(c_, fmt::format("SELECT COUNT(*) FROM {}", table));
        if (!count) return fail(format_error_text("could not count the demo records", count.error()));
        return *count;
    }

    // Current stock in thousandths of a unit: 2500 means two and a half metres of cable.
    Result<std::int64_t> stock(std::int64_t product) { return ledger::product_stock(c_, product); }

    // ---- the simulation ----
    Status opening();
    Status purchasing(int day, int& sales);
    Status sale(std::int64_t at);
    Status day_event(int day);
    Status cheque_events(int day);
    Status receipts_and_payments(int day);
    Status transfers(int day);

    db::Connection& c_;
    const std::int64_t now_;
    // One sequence serves the whole run. Adding, removing or reordering a draw shifts the values
    // that later sales receive.
    DemoRandom random_;
    // Account ids, valid after opening(): the cash box, the main bank account and the card
    // terminal's account.
    std::int64_t cash_ = 0, bank_ = 0, card_ = 0;
    std::array<std::int64_t, kCategories.size()> categories_{};
    std::vector<std::int64_t> suppliers_, customers_;
    // In the same order as kGoods, so an index into one is an index into the other.
    std::vector<ProductEntry> products_;
    std::vector<std::int64_t> services_;
    std::vector<ChequeEvent> cheque_events_;
};

Status Generator::opening() {
    const std::int64_t start = now_ - kStartOffset;
    // Comes before the first write, so a refusal ends the run with no demo record stored.
    VCHECK(ledger::require_empty_database(c_));
    auto accounts = ledger::read_accounts(c_);
    if (!accounts) return fail(format_error_text("خواندن حسابها ناموفق بود", accounts.error()));
    VTRY(cash_, demo_account_of_kind(*accounts, "cash", "صندوق", 5000000, start));
    VTRY(bank_, demo_account_of_kind(*accounts, "bank", "حساب بانکی", 700000000, start));
    {
        // Stored directly instead of through demo_account_of_kind. It has the kind "bank" as well,
        // and a lookup by kind could return the main bank account again.
        ledger::Account card;
        card.name = "کارتخوان";
        card.kind = "bank";
        VTRY(card_, ledger::store_account(c_, card, start));
    }
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        VTRY(categories_[i], demo_category(kCategories[i].name, kCategories[i].kind));
    }
    for (const PartyRow& row : kParties) {
        VTRY(std::int64_t id, ledger::store_party(c_, demo_party(row.name, row.kind, row.opening_balance), start));
        (row.kind == "supplier" ? suppliers_ : customers_).push_back(id);
    }
    // The loop variable has to be a reference: its address is kept in products_, and the address
    // of a copy would dangle after the iteration.
    for (const Good& good : kGoods) {
        ledger::Product product;
        product.name = good.name;
        product.unit = good.unit;
        product.sale_price = good.sale_price;
        product.buy_price = good.buy_price;
        product.track_stock = true;
        product.low_stock = good.low * 1000;
        VTRY(std::int64_t id, ledger::store_product(c_, product, start));
        products_.push_back({id, &good});
    }
    for (const Service& service : kServices) {
        ledger::Product product;
        product.name = service.name;
        product.unit = "مورد";
        product.sale_price = service.price;
        // Services have no stock, so sale() adds them to an invoice without a stock check.
        product.track_stock = false;
        VTRY(std::int64_t id, ledger::store_product(c_, product, start));
        services_.push_back(id);
    }
    return {};
}

// Buys stock for the day if it is a stocking day, and sets how many sales run() should attempt.
// The first day brings each good up to its target and fixes two sales without using a random draw.
Status Generator::purchasing(int day, int& sales) {
    if (day == kFirstDay) {
        for (int supplier = 1; supplier <= 3; ++supplier) {
            std::vector<Line> lines;
            for (const ProductEntry& entry : demo_supplier_products(supplier))
                lines.push_back({entry.id, entry.good->target});
            // The suppliers' invoices are 1500 seconds apart, at 57000, 55500 and 54000 seconds
            // before the day's reference moment. The day's sales come later, at 3000 and 1500
            // seconds before it.
            const std::int64_t at = now_ - kFirstDay * kDay - 57000 + std::int64_t{1500} * (supplier - 1);
            VCHECK(demo_purchase(supplier, lines, at, supplier == 3 ? 100 : 60));
        }
        sales = 2;
        return {};
    }
    if (day == 7 || day == 18 || day == 30) {
        for (int supplier = 1; supplier <= 3; ++supplier) {
            std::vector<Line> lines;
            for (const ProductEntry& entry : demo_supplier_products(supplier)) {
                VTRY(std::int64_t current, stock(entry.id));
                // Reorders below 60 percent of the target, as target × 600 is that share in
                // thousandths. With a target of 16 the limit is 9600, so a stock of 9000 leads to
                // an order of 16 − 9 = 7 units. Part units are cut off: 100500 of a cable with
                // target 250 orders 150 and ends at 250500.
                if (current < entry.good->target * 600)
                    lines.push_back({entry.id, entry.good->target - current / 1000});
            }
            VCHECK(demo_purchase(supplier, lines, base(day) - 45000 + std::int64_t{1500} * (supplier - 1), 50));
        }
    }
    // Gives 2 to 5 attempted sales. An attempt may yield no invoice when nothing it picks is in
    // stock.
    sales = 2 + static_cast<int>(random_.draw() % 4);
    return {};
}

// Builds one random sale of up to three different goods, perhaps with matching installation
// services, then chooses how it is paid. Everything is decided before the invoice is stored, so a
// failed lookup leaves no partial invoice.
Status Generator::sale(std::int64_t at) {
    const int attempts = static_cast<int>(random_.draw() % 3) + 1;
    std::vector<ledger::InvoiceItemInput> lines;
    std::vector<std::int64_t> chosen;
    std::vector<int> noted_services;
    for (int t = 0; t < attempts; ++t) {
        // Both draws are made before any skip, so each attempt uses exactly two values whether or
        // not the good can be sold.
        const std::size_t index = random_.draw() % kGoods.size();
        const std::uint32_t w = random_.draw();
        const ProductEntry& entry = products_[index];
        const Good& good = *entry.good;
        // In thousandths. By length, w % 13 = 5 gives 2000 + 2500 = 4500, or 4.5 metres. Other
        // goods sell singly, or in twos when w is a multiple of 6.
        const std::int64_t quantity =
            good.by_length ? 2000 + 500 * static_cast<std::int64_t>(w % 13) : (w % 6 == 0 ? 2000 : 1000);
        // A good appears at most once per invoice. The stock check below sees only what is stored,
        // so two lines of one good could each pass it and together exceed the stock.
        if (std::find(chosen.begin(), chosen.end(), entry.id) != chosen.end()) continue;
        VTRY(std::int64_t current, stock(entry.id));
        if (current < quantity) continue;
        chosen.push_back(entry.id);
        lines.push_back({entry.id, "", quantity, good.sale_price});
        if (good.service != 0 &&
            std::find(noted_services.begin(), noted_services.end(), good.service) == noted_services.end())
            noted_services.push_back(good.service);
    }
    if (lines.empty()) return {};
    for (int service : noted_services) {
        // Each kind of service is offered once per invoice, however many goods call for it, and is
        // added in two cases out of three.
        if (random_.draw() % 3 != 0) lines.push_back({services_[service - 1], "", 1000, kServices[service - 1].price});
    }
    std::int64_t total = 0;
    // Uses the ledger's own line rounding, so that fractional quantities give the same amounts as
    // the invoice lines.
    for (const auto& line : lines) total += ledger::line_amount(line.quantity, line.unit_price);
    const std::int64_t discount = random_.draw() % 5 == 0 ? rounding_discount(total) : 0;
    const std::int64_t net = total - discount;

    std::optional<std::int64_t> party;
    std::vector<ledger::InvoicePaymentInput> payments;
    // Out of ten values, three pay in cash, five by card, one splits the two, and one sells on a
    // named customer's account.
    const std::uint32_t m = random_.draw() % 10;
    if (m <= 2) {
        payments = {{cash_, net}};
    } else if (m <= 7) {
        payments = {{card_, net}};
    } else if (m == 8) {
        const std::int64_t cash = half_rounded_down(net);
        // The card takes what is left after the cash half, so the two add up to the net amount
        // whatever the rounding did.
        payments = {{cash_, cash}, {card_, net - cash}};
    } else {
        party = customers_[random_.draw() % customers_.size()];
        // Half of these customers pay half by card. The others pay nothing now, and the whole
        // invoice goes on their account for receipts_and_payments to find later.
        if (random_.draw() % 2 == 1) payments = {{card_, half_rounded_down(net)}};
    }
    auto input = demo_invoice_input("sale", party, at, std::move(lines), discount, payments);
    VCHECK(ledger::store_invoice(c_, input, at));
    return {};
}

// The scripted part of the history: fixed expenses, incomes, cheques and special cases on chosen
// days, with nothing random. It runs after the day's sales, so the stock it reads already reflects
// them.
Status Generator::day_event(int day) {
    const std::int64_t at = base(day);
    switch (day) {
        case 40: {
            // Counted from now, the four rents fall 40 and 10 days back and 20 and 50 days ahead,
            // so the series spans both past and coming months.
            const std::int64_t dates[] = {at, at + 30 * kDay, at + 60 * kDay, at + 90 * kDay};
            auto rent = money_row("expense", "اجاره مغازه", categories_[Rent], 35000000, bank_, at);
            VCHECK(ledger::store_monthly_expenses(c_, rent, dates, now_));
            return {};
        }
        case 35: return demo_money("expense", "قبض برق", Bills, 2100000, cash_, at);
        case 31:
        case 1: {
            VCHECK(demo_money("expense", "حقوق نصاب", Wages, 22000000, bank_, at));
            if (day == 31) return {};
            // A credit sale that leaves three products at or below their warning level.
            std::vector<ledger::InvoiceItemInput> lines;
            // Pairs of product index and the stock to keep, in thousandths. Product 12 warns at 5
            // units and is left with 4; product 10 warns at 3 and is left with 2; product 2 is
            // sold out. A product already at or below its figure gets no line.
            const std::pair<std::size_t, std::int64_t> picks[] = {{2, 0}, {12, 4000}, {10, 2000}};
            for (auto [index, kept] : picks) {
                const ProductEntry& entry = products_[index];
                VTRY(std::int64_t current, stock(entry.id));
                if (current - kept > 0) lines.push_back({entry.id, "", current - kept, entry.good->sale_price});
            }
            if (lines.empty()) return {};
            auto input = demo_invoice_input("sale", customers_[2], at, std::move(lines), 0, {});
            VCHECK(ledger::store_invoice(c_, input, at));
            return {};
        }
        case 30:
        case 7: return demo_money("expense", "کرایه باربری", Transport, 900000, cash_, at);
        case 18:
            VCHECK(demo_money("expense", "کرایه باربری", Transport, 900000, cash_, at));
            return demo_money("expense", "چسب برق، بست و لوازم نصب", Supplies, 1600000, cash_, at);
        case 28: return demo_money("expense", "تعمیر کرکره برقی مغازه", Repairs, 2400000, cash_, at);
        case 25:
            VCHECK(demo_money("income", "عیبیابی سیمکشی خودرو", Services, 600000, cash_, at));
            // Due 12 days before now, and its event is set for the same day. An event's day must
            // be smaller than the day that queues it, or equal to it, because days count down.
            return write_cheque(demo_cheque("received", customers_[3], 12000000, now_ - 12 * kDay, "771204", kShopBank),
                                at, ChequeEvent{12, 0, true});
        case 22: return demo_money("expense", "قبض گاز", Bills, 480000, cash_, at);
        case 20:
            // Falls due 3 days before now with no event, so the demo ends with a received cheque
            // past its due date.
            return write_cheque(
                demo_cheque("received", customers_[0], 4000000, now_ - 3 * kDay, "330918", kBankOfCustomer1), at,
                std::nullopt);
        case 16: return demo_money("expense", "تبلیغات اینستاگرام", Advertising, 3000000, bank_, at);
        case 15:
            return write_cheque(demo_cheque("issued", suppliers_[1], 30000000, now_ - 5 * kDay, "100452", kShopBank),
                                at, ChequeEvent{5, 0, true});
        case 14:
            VCHECK(demo_money("income", "تنظیم صدای سیستم صوتی", Services, 450000, cash_, at));
            // The event on day 6, the due day, marks this one bounced instead of cleared.
            return write_cheque(
                demo_cheque("received", customers_[1], 9000000, now_ - 6 * kDay, "590077", kBankOfCustomer2), at,
                ChequeEvent{6, 0, false});
        case 12: return demo_money("expense", "قبض آب", Bills, 260000, cash_, at);
        case 10:
            return write_cheque(demo_cheque("issued", suppliers_[0], 80000000, now_ + 18 * kDay, "100453", kShopBank),
                                at, std::nullopt);
        case 9: return demo_money("income", "فروش لوازم دستدوم بازشده از خودرو", OtherIncome, 1500000, cash_, at);
        case 8:
            return write_cheque(
                demo_cheque("received", customers_[2], 25000000, now_ + 2 * kDay, "458812", kBankOfCustomer3), at,
                std::nullopt);
        case 5: return demo_money("expense", "اینترنت مغازه", Bills, 650000, cash_, at);
        case 3: {
            VCHECK(demo_money("income", "رفع ایراد دزدگیر", Services, 350000, cash_, at));
            // Makes one voided invoice: a cash sale of two units of the first suitable product,
            // cancelled at the same moment. The break stops after that one, and if no product has
            // two units in stock, none is made.
            for (const ProductEntry& entry : products_) {
                if (entry.good->by_length) continue;
                VTRY(std::int64_t current, stock(entry.id));
                if (current < 2000) continue;
                const std::int64_t amount = ledger::line_amount(2000, entry.good->sale_price);
                auto input = demo_invoice_input("sale", std::nullopt, at,
                                                {{entry.id, "", 2000, entry.good->sale_price}}, 0, {{cash_, amount}});
                VTRY(std::int64_t id, ledger::store_invoice(c_, input, at));
                VCHECK(ledger::void_invoice(c_, id, at));
                break;
            }
            auto duties = demo_cheque("issued", std::nullopt, 9500000, now_ + 25 * kDay, "100454", kShopBank);
            duties.category_id = categories_[Taxes];
            duties.note = "عوارض سالانه شهرداری و تابلو";
            return write_cheque(duties, at, std::nullopt);
        }
        case 2: {
            const std::pair<std::size_t, std::int64_t> write_offs[] = {{12, 1000}, {18, 2000}};
            for (auto [index, lost] : write_offs) {
                const std::int64_t id = products_[index].id;
                VTRY(std::int64_t current, stock(id));
                // Writes off goods as defective by setting the reduced stock, and only if at least
                // one unit remains. For product 18 that means 3000 or more before losing 2000.
                if (current >= lost + 1000) VCHECK(ledger::set_product_stock(c_, id, current - lost, "معیوب", at));
            }
            return {};
        }
        case 0: {
            // Two unpaid bills close the history, one dated a day ahead and one two days back, so
            // both coming and overdue expenses are present.
            auto phone = money_row("expense", "قبض تلفن", categories_[Bills], 380000, cash_, now_ + kDay);
            phone.paid = false;
            VCHECK(ledger::store_transaction(c_, phone, now_));
            auto charge = money_row("expense", "شارژ پاساژ", categories_[Bills], 1800000, cash_, now_ - 2 * kDay);
            charge.paid = false;
            VCHECK(ledger::store_transaction(c_, charge, now_));
            return {};
        }
        default: return {};
    }
}

// Handles the cheques whose event day has come. run() calls it after day_event, so a cheque queued
// that day is already in the list.
Status Generator::cheque_events(int day) {
    for (const ChequeEvent& event : cheque_events_) {
        if (event.day != day) continue;
        if (event.clear) {
            VCHECK(ledger::record_cheque_clearing(c_, event.cheque, bank_, base(day), base(day)));
        } else {
            VCHECK(ledger::mark_cheque_bounced(c_, event.cheque, base(day)));
        }
    }
    return {};
}

// Settles part of the open accounts on four fixed days. A positive balance is money owed to the
// shop and a negative one is money the shop owes, hence the opposite signs in the two checks.
Status Generator::receipts_and_payments(int day) {
    const std::int64_t at = base(day);
    if (day == 4 || day == 15) {
        for (std::int64_t customer : customers_) {
            VTRY(std::int64_t balance, ledger::party_balance(c_, customer));
            // Small debts are left alone. From 200000 upwards the customer pays about half, so
            // some debt remains visible.
            if (balance < 200000) continue;
            ledger::Transaction receipt;
            receipt.kind = "receipt";
            receipt.at = at;
            receipt.amount = half_rounded_down(balance);
            receipt.account_id = bank_;
            receipt.party_id = customer;
            VCHECK(ledger::store_transaction(c_, receipt, at));
        }
    } else if (day == 10 || day == 25) {
        for (std::int64_t supplier : suppliers_) {
            VTRY(std::int64_t balance, ledger::party_balance(c_, supplier));
            if (balance > -250000) continue;
            ledger::Transaction payment;
            payment.kind = "payment";
            payment.at = at;
            // The balance is negated because amounts are positive: at −10000000 the payment is
            // worked out as 40 percent of 10000000.
            payment.amount = purchase_payment(-balance, 40);
            payment.account_id = bank_;
            payment.party_id = supplier;
            VCHECK(ledger::store_transaction(c_, payment, at));
        }
    }
    return {};
}

// Every fifth day, from day 42 down to day 2, moves takings to the bank account. It runs last in
// the day so that the balances include the day's sales, expenses and receipts.
Status Generator::transfers(int day) {
    if (day % 5 != 2) return {};
    const std::int64_t at = base(day);
    VTRY(std::int64_t cash, ledger::account_balance(c_, cash_));
    VTRY(std::int64_t card, ledger::account_balance(c_, card_));
    auto transfer = [&](std::int64_t from, std::int64_t amount) -> Status {
        ledger::Transaction row;
        row.kind = "transfer";
        row.at = at;
        row.amount = amount;
        row.account_id = from;
        row.to_account_id = bank_;
        VCHECK(ledger::store_transaction(c_, row, at));
        return {};
    };
    const std::int64_t surplus = cash - 5000000;
    // Keeps at least 5000000 in the cash box and moves the excess in steps of 100000. With 8730000
    // in cash the surplus is 3730000, of which 3700000 moves and 5030000 stays. The second test
    // skips a surplus below one step, which would round to zero.
    if (surplus > 0 && surplus / 100000 * 100000 > 0) VCHECK(transfer(cash_, surplus / 100000 * 100000));
    // The card account is emptied completely, with no rounding.
    if (card >= 1) VCHECK(transfer(card_, card));
    return {};
}

Result<DemoCounts> Generator::run() {
    VCHECK(opening());
    // Runs from the oldest day to today. Within a day the order matters too: purchases give the
    // sales their stock, and the later steps act on what the sales left. Any failure returns at
    // once, and nothing here undoes the records already written.
    for (int day = kFirstDay; day >= 0; --day) {
        int sales = 0;
        VCHECK(purchasing(day, sales));
        // Sales are spaced 1500 seconds apart and end before the day's reference moment. Three
        // sales fall 4500, 3000 and 1500 seconds before it.
        for (int k = 0; k < sales; ++k) VCHECK(sale(base(day) - (sales - k) * std::int64_t{1500}));
        VCHECK(day_event(day));
        VCHECK(cheque_events(day));
        VCHECK(receipts_and_payments(day));
        VCHECK(transfers(day));
    }
    DemoCounts counts;
    VTRY(counts.parties, count_table_rows("parties"));
    VTRY(counts.products, count_table_rows("products"));
    VTRY(counts.invoices, count_table_rows("invoices"));
    VTRY(counts.transactions, count_table_rows("transactions"));
    VTRY(counts.cheques, count_table_rows("cheques"));
    return counts;
}

}  // namespace

// The value of now anchors the whole history: past records, future due dates and the final unpaid
// bills are all offsets from it. The database must pass the ledger's check for emptiness, or the
// error is returned.
Result<DemoCounts> seed_demo(db::Connection& connection, std::int64_t now) {
    // The file is new, or about to take a new shop's place.
    ledger::forget_known_turnovers();
    Generator generator(connection, now);
    return generator.run();
}

}  // namespace velmora::demo

// The ten-year shop's rows, written in bulk by SQL, and the folder that keeps a
// generated shop between runs.
#include "shop_generator.hpp"

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/migrations.hpp"

namespace velmora::bench {

namespace {
// Part of a kept shop's name: raised whenever the generated rows change, so that
// a shop kept from an earlier generator is built again.
constexpr int kGeneratorVersion = 2;
}  // namespace

// Fills the tables from running numbers, not random ones, so the same size gives the same rows.
// Parties and products must get ids from 1 up, because later rows pick them by remainder. Accounts
// 1 and 2 and categories 1 to 9 are used but not inserted here, so init_database has to provide
// them. Each series begins with SELECT 1 before its limit is tested, so a count of 0 still makes
// one row.
Status generate_shop(const std::filesystem::path& path, const ShopSize& size) {
    VCHECK(init_database(path));
    VTRY(db::Connection connection, open_connection(path));
    // Years are 365 days with no leap days: ten make 315,360,000 seconds, so the default shop
    // starts at 1,449,640,000.
    const std::int64_t start = kLastDay - size.years * 365 * 86400;
    // Row i of n is dated start + i * span / (n + 1), which keeps rows in order and strictly
    // inside the period; the last of 150000 invoices falls 2103 seconds before kLastDay. Cheques
    // fall due 30 days after they are written, so the newest are due after kLastDay.
    const std::int64_t span = kLastDay - start;

    // Every number below comes from the size record, never from outside input.
    const std::string script = fmt::format(
        R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {parties})
INSERT INTO parties(name, phone, address, note, kind, opening_balance, created_at)
SELECT 'طرف حساب ' || i, '0912' || printf('%07d', i), 'نشانی ' || i, '',
       CASE WHEN i % 5 = 0 THEN 'supplier' ELSE 'customer' END, (i % 7) * 10000, {start} FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {products})
INSERT INTO products(name, unit, sale_price, buy_price, track_stock, low_stock, created_at, code, own_buy_price)
SELECT 'کالای ' || i, CASE WHEN i % 4 = 0 THEN 'کیلوگرم' ELSE 'عدد' END,
       (i % 97 + 1) * 12000, (i % 97 + 1) * 9000, CASE WHEN i % 10 = 0 THEN 0 ELSE 1 END,
       (i % 3) * 1000, {start}, CAST(1000 + i AS TEXT), (i % 97 + 1) * 9000 FROM n;

-- A large opening count for every counted product, so that sales never run the stock below zero.
INSERT INTO stock_movements(product_id, quantity, kind, note, at)
SELECT id, 100000000, 'adjust', 'موجودی اولیه', {start} FROM products WHERE track_stock = 1;

-- Invoices: every sixth is a purchase; numbers run per kind without gaps.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {invoices})
INSERT INTO invoices(id, kind, number, party_id, at, items_amount, discount_amount, total_amount, note, created_at)
SELECT i, CASE WHEN i % 6 = 0 THEN 'purchase' ELSE 'sale' END,
       CASE WHEN i % 6 = 0 THEN i / 6 ELSE i - i / 6 END,
       CASE WHEN i % 10 = 3 THEN NULL ELSE 1 + (i * 7919) % {parties} END,
       {start} + i * {span} / ({invoices} + 1), 0, 0, 0, '', {start} + i * {span} / ({invoices} + 1) FROM n;

WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < {lines})
INSERT INTO invoice_items(invoice_id, product_id, title, unit, quantity, unit_price, unit_cost, total_amount, code)
SELECT inv.id, p.id, p.name, p.unit, 1000 * (1 + (inv.id + k.j) % 5),
       CASE WHEN inv.kind = 'sale' THEN p.sale_price ELSE p.buy_price END,
       -- a sale line costs the buy price; a purchase line what was paid for it, which is the same
       p.buy_price,
       (1 + (inv.id + k.j) % 5) * CASE WHEN inv.kind = 'sale' THEN p.sale_price ELSE p.buy_price END, p.code
FROM invoices inv CROSS JOIN k
JOIN products p ON p.id = 1 + (inv.id * 31 + k.j * 17) % {products};

UPDATE invoices SET items_amount = (SELECT SUM(total_amount) FROM invoice_items WHERE invoice_id = invoices.id);
UPDATE invoices SET total_amount = items_amount;

INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, note, at)
SELECT it.product_id, CASE WHEN inv.kind = 'sale' THEN -it.quantity ELSE it.quantity END, inv.kind, inv.id, '', inv.at
FROM invoice_items it JOIN invoices inv ON inv.id = it.invoice_id JOIN products p ON p.id = it.product_id
WHERE p.track_stock = 1;

-- Seven invoices in ten are paid at once, in full or, when a party owes the rest, in half.
INSERT INTO transactions(kind, at, amount, account_id, party_id, invoice_id, title, paid, created_at)
SELECT CASE WHEN kind = 'sale' THEN 'receipt' ELSE 'payment' END, at,
       CASE WHEN id % 3 = 0 AND party_id IS NOT NULL THEN total_amount / 2 ELSE total_amount END,
       1 + id % 2, party_id, id, '', 1, at
FROM invoices WHERE id % 10 < 7 AND total_amount > 1;

-- Day-to-day money: income, expenses, transfers, receipts and payments of parties.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {money})
INSERT INTO transactions(kind, at, amount, account_id, to_account_id, category_id, party_id, title, paid, created_at)
SELECT CASE i % 5 WHEN 0 THEN 'income' WHEN 1 THEN 'expense' WHEN 2 THEN 'transfer' WHEN 3 THEN 'receipt'
                  ELSE 'payment' END,
       {start} + i * {span} / ({money} + 1), 10000 + (i * 7) % 5000000,
       1 + i % 2,
       CASE WHEN i % 5 = 2 THEN 2 - i % 2 END,
       CASE i % 5 WHEN 0 THEN 8 + i % 2 WHEN 1 THEN 1 + i % 7 END,
       CASE WHEN i % 5 IN (3, 4) THEN 1 + (i * 104729) % {parties} END,
       '', 1, {start} + i * {span} / ({money} + 1) FROM n;

-- Cheques: the newest tenth pending, the rest cleared with their money row, one in twenty bounced.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {cheques})
INSERT INTO cheques(id, kind, party_id, amount, due_at, number, bank, note, status, settled_at, created_at)
SELECT i, CASE WHEN i % 3 = 0 THEN 'issued' ELSE 'received' END, 1 + (i * 1009) % {parties},
       100000 + (i * 13) % 90000000, {start} + i * {span} / ({cheques} + 1) + 30 * 86400, printf('%08d', i), 'ملت', '',
       CASE WHEN i > {cheques} * 9 / 10 THEN 'pending' WHEN i % 20 = 0 THEN 'bounced' ELSE 'cleared' END,
       CASE WHEN i > {cheques} * 9 / 10 THEN NULL ELSE {start} + i * {span} / ({cheques} + 1) + 30 * 86400 END,
       {start} + i * {span} / ({cheques} + 1) FROM n;

INSERT INTO transactions(kind, at, amount, account_id, party_id, cheque_id, title, paid, created_at)
SELECT CASE WHEN kind = 'received' THEN 'receipt' ELSE 'payment' END, settled_at, amount, 2, party_id, id, '', 1,
       settled_at
FROM cheques WHERE status = 'cleared';
COMMIT;
ANALYZE;
PRAGMA wal_checkpoint(TRUNCATE);
)SQL",
        fmt::arg("parties", size.parties), fmt::arg("products", size.products), fmt::arg("invoices", size.invoices),
        fmt::arg("lines", size.lines_per_invoice), fmt::arg("money", size.money_rows),
        fmt::arg("cheques", size.cheques), fmt::arg("start", start), fmt::arg("span", span));
    // The order of statements matters. Invoices go in with totals of 0, their lines follow, and
    // the updates then sum them; payments copy those totals and skip amounts of 1 or less, so run
    // earlier they would add nothing. Cheques likewise precede their money rows. Invoice numbers
    // count per kind: invoice 6 is purchase 1 and invoice 7 is sale 7 - 1 = 6. ANALYZE then gives
    // the query planner its statistics, and the checkpoint, which cannot run inside the
    // transaction, moves the write-ahead log into the main file.
    auto done = connection.execute_batch(script);
    if (!done) {
        // A failure in ANALYZE or the checkpoint comes after COMMIT, when there is nothing left to
        // roll back. The result of ROLLBACK is dropped so that the first error is the one
        // reported.
        if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
        return fail("generating the shop failed: " + done.error());
    }
    return {};
}

// Builds under a temporary name and renames at the end, so a folder with the final name holds a
// fully generated shop. A run that is cut short leaves only the temporary folder, which the next
// call clears.
Result<std::filesystem::path> cached_shop(const std::filesystem::path& folder, const ShopSize& size) {
    // Every field of the size is in the name, so shops of different sizes lie side by side. The
    // default is shop-v2-3000-2000-150000x3-300000-5000-10y. A new field in ShopSize must be added
    // here too, or two different shops would share a folder.
    auto name = fmt::format("shop-v{}-{}-{}-{}x{}-{}-{}-{}y", kGeneratorVersion, size.products, size.parties,
                            size.invoices, size.lines_per_invoice, size.money_rows, size.cheques, size.years);
    auto data_dir = folder / name;
    std::error_code error;
    // Looks for the database file, not just the folder. With an error code passed, a failed check
    // counts as missing instead of throwing.
    if (std::filesystem::exists(data_dir / kMainFileName, error)) return data_dir;
    auto building = folder / (name + ".building");
    // Clears what an interrupted run left, since generate_shop needs a path where no database
    // exists yet.
    std::filesystem::remove_all(building, error);
    std::filesystem::create_directories(building, error);
    VCHECK(generate_shop(building / kMainFileName, size));
    // Both names are in the same folder, so this is a rename and not a copy. It fails if the
    // target already exists with files in it, and that error is returned below.
    std::filesystem::rename(building, data_dir, error);
    if (error) return fail("keeping the generated shop failed: " + error.message());
    return data_dir;
}

}  // namespace velmora::bench

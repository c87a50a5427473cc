// Products: saving with automatic codes, stock counts, deleting, and pictures.
#include "ledger/products.hpp"

#include <cassert>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ledger/ledger.hpp"

namespace velmora::ledger {

namespace {

// Used when no all-digit code exists yet: the query then falls back to 1001 - 1 and adds 1.
constexpr std::int64_t kFirstAutomaticCode = 1001;
// Must match the length limit of 15 in the queries below, because the largest counted code decides
// when the plain "one above" rule ends.
constexpr std::int64_t kLargestAutomaticCode = 999'999'999'999'999;  // 15 digits

// The next automatic code: one above every all-digit code of at most 15
// characters, deleted products included. Past 15 digits that number is no
// longer counted itself, so the same number comes again; once an active product
// holds it, the lowest free number from 1001 on is taken instead.
Result<std::string> next_automatic_code(db::Connection& connection) {
    assert(connection.in_transaction());  // the code is free only until the product's insert lands
    // The GLOB test drops any code with a character other than a digit. Codes "1004", "12" and
    // "A-9" give 1005, while "7" alone gives 8, since the fallback applies only when nothing is
    // counted.
    VTRY(std::int64_t next, db::query_int64(connection,
                                            "SELECT COALESCE(MAX(CAST(code AS INTEGER)), ?1 - 1) + 1 FROM products "
                                            "WHERE code <> '' AND code NOT GLOB '*[^0-9]*' AND length(code) <= 15",
                                            {kFirstAutomaticCode}));
    std::string code = std::to_string(next);
    // Up to the limit the number lies above every counted code, so no product can hold it and no
    // lookup is needed. One step further it has 16 digits, falls outside the count and has to be
    // looked up.
    if (next <= kLargestAutomaticCode) return code;
    // Looks at active products only, the same rule store_product applies to a code typed by hand.
    VTRY(std::int64_t taken,
         db::query_int64(connection, "SELECT EXISTS(SELECT 1 FROM products WHERE active=1 AND code=?1)",
                         {std::string_view(code)}));
    if (taken == 0) return code;
    VTRY(std::int64_t free,
         db::query_int64(connection,
                         "SELECT MIN(n) FROM (SELECT ?1 AS n UNION ALL SELECT CAST(code AS INTEGER) + 1 FROM products "
                         "WHERE code <> '' AND code NOT GLOB '*[^0-9]*' AND length(code) <= 15) "
                         "WHERE n <= ?2 AND NOT EXISTS (SELECT 1 FROM products WHERE code = CAST(n AS TEXT))",
                         {kFirstAutomaticCode, kLargestAutomaticCode}));
    return std::to_string(free);
}

}  // namespace

// Checks the plain fields first, then opens the transaction, so that choosing a code and writing
// the row happen as one step. next_automatic_code asserts that this transaction is open.
Result<std::int64_t> store_product(db::Connection& connection, const Product& product, std::int64_t now) {
    std::string name = trim(product.name);
    if (name.empty()) return fail(missing_text("نام کالا"));
    VCHECK(check_amount(product.sale_price, "قیمت فروش"));
    VCHECK(check_amount(product.buy_price, "قیمت خرید"));
    VCHECK(check_amount(product.low_stock, "حد هشدار موجودی"));
    std::string unit = trim(product.unit);
    if (unit.empty()) unit = "عدد";

    constexpr std::string_view kFailed = "ذخیره کالا ناموفق بود";
    // Puts the same message on any failed database call, so that VTRY and VCHECK can be used
    // directly on the calls below.
    auto stored = [&](Result<std::int64_t> r) -> Result<std::int64_t> {
        if (!r) return fail(format_error_text(kFailed, r.error()));
        return r;
    };
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));

    std::string code = trim(product.code);
    // This holds for edits too: a product saved with its code cleared gets a new number. Its own
    // old code is still counted, so if 1005 was the highest, it becomes 1006.
    if (code.empty()) {
        auto automatic = next_automatic_code(connection);
        if (!automatic) return fail(format_error_text(kFailed, automatic.error()));
        code = std::move(*automatic);
    } else {
        // Counts code points, not bytes, because a Persian letter takes two bytes in UTF-8.
        if (code_point_count(code) > 20) return fail(fmt::format("کد کالا حداکثر {} نویسه است", 20));
        // A new product binds NULL as ?2, and `id IS NOT NULL` is true for each stored row, so all
        // active ones are compared. With `<>` the comparison would give NULL and no duplicate
        // would be found.
        VTRY(std::int64_t taken,
             stored(db::query_int64(connection,
                                    "SELECT EXISTS(SELECT 1 FROM products WHERE active=1 AND code=?1 AND id IS NOT ?2)",
                                    {std::string_view(code), db::optional_value(product.id)})));
        if (taken != 0) return fail(fmt::format("کد «{}» برای کالای دیگری ثبت شده است", code));
    }

    std::int64_t track = product.track_stock ? 1 : 0;
    std::int64_t id = 0;
    if (product.id) {
        // In an UPDATE, SQLite reads the old column values on the right-hand side, so the CASE
        // compares the stored buy price with the new one. Stored 100 and saved as 120 sets
        // own_buy_price to 120; saved again as 120 leaves it alone. `stock` is not written on an
        // edit.
        VTRY(std::int64_t changed,
             stored(db::execute(connection,
                                "UPDATE products SET name=?1, unit=?2, sale_price=?3, buy_price=?4, track_stock=?5, "
                                "low_stock=?6, code=?7, own_buy_price=CASE WHEN buy_price!=?4 THEN ?4 ELSE "
                                "own_buy_price END WHERE id=?8 AND active=1",
                                {std::string_view(name), std::string_view(unit), product.sale_price, product.buy_price,
                                 track, product.low_stock, std::string_view(code), *product.id})));
        // SQLite counts matched rows even when no value differs, so 0 means that the product is
        // missing or hidden, not that nothing changed.
        if (changed == 0) return fail("کالا پیدا نشد");
        id = *product.id;
    } else {
        VCHECK(check_amount(product.stock, "موجودی اولیه"));
        VCHECK(ensure_id_room(connection, IdTable::Products));
        VCHECK(ensure_id_room(connection, IdTable::StockMovements));
        // ?4 is used twice: a new product starts with own_buy_price equal to its buy price.
        VCHECK(stored(db::execute(connection,
                                  "INSERT INTO products(name, unit, sale_price, buy_price, track_stock, low_stock, "
                                  "created_at, code, own_buy_price) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?4)",
                                  {std::string_view(name), std::string_view(unit), product.sale_price,
                                   product.buy_price, track, product.low_stock, now, std::string_view(code)})));
        // Must be read before the movement is inserted, because that insert replaces the
        // connection's last id.
        id = db::last_insert_id(connection);
        // Opening stock is kept as a movement, not as a column of the product. An untracked
        // product or a count of 0 gets no movement.
        if (product.track_stock && product.stock > 0) {
            VCHECK(stored(db::execute(connection,
                                      "INSERT INTO stock_movements(product_id, quantity, kind, note, at) "
                                      "VALUES (?1, ?2, 'adjust', 'موجودی اولیه', ?3)",
                                      {id, product.stock, now})));
        }
    }
    if (auto committed = transaction.commit(); !committed) return fail(format_error_text(kFailed, committed.error()));
    return id;
}

// Records the difference to the current stock instead of overwriting a number: 12 in stock and a
// target of 9 adds a movement of -3.
Status set_product_stock(db::Connection& connection, std::int64_t product_id, std::int64_t target,
                         std::string_view note, std::int64_t now) {
    VCHECK(check_amount(target, "موجودی"));
    VCHECK(ensure_active_row(connection, ActiveTable::Products, product_id, "کالا پیدا نشد"));
    VTRY(std::int64_t current, product_stock(connection, product_id));
    std::int64_t difference = 0;
    // A negative current stock makes the difference larger than the target, as 5 - (-3) = 8, so
    // the subtraction is checked for overflow.
    if (__builtin_sub_overflow(target, current, &difference))
        return fail(format_error_text("ثبت موجودی ناموفق بود", "integer overflow"));
    // Already at the target: this succeeds without a row, and the note is not kept.
    if (difference == 0) return {};
    // A reduction uses up turnover as an increase does, so the sign is dropped.
    VCHECK(ensure_turnover_room(connection, TurnoverOf::Product, product_id, magnitude(difference)));
    VCHECK(ensure_id_room(connection, IdTable::StockMovements));
    std::string trimmed = trim(note);
    auto inserted = db::execute(connection,
                                "INSERT INTO stock_movements(product_id, quantity, kind, note, at) "
                                "VALUES (?1, ?2, 'adjust', ?3, ?4)",
                                {product_id, difference, std::string_view(trimmed), now});
    if (!inserted) return fail(format_error_text("ثبت موجودی ناموفق بود", inserted.error()));
    return {};
}

// A product without a picture is no error here, which lets remove_product call this for any
// product.
Status remove_product_image(db::Connection& connection, std::int64_t product_id) {
    auto removed = db::execute(connection, "DELETE FROM product_images WHERE product_id=?1", {product_id});
    if (!removed) return fail(format_error_text("حذف تصویر کالا ناموفق بود", removed.error()));
    return {};
}

Status remove_product(db::Connection& connection, std::int64_t id) {
    auto hidden = db::execute(connection, "UPDATE products SET active=0 WHERE id=?1", {id});
    if (!hidden) return fail(format_error_text("حذف کالا ناموفق بود", hidden.error()));
    return remove_product_image(connection, id);
}

Result<std::int64_t> store_product_image(db::Connection& connection, std::int64_t product_id,
                                         std::span<const std::uint8_t> image, std::int64_t now_ms) {
    // The length is tested first, so the three bytes exist when they are compared. FF D8 FF is how
    // a JPEG file begins.
    if (image.size() < 3 || image[0] != 0xFF || image[1] != 0xD8 || image[2] != 0xFF)
        return fail("تصویر کالا باید JPEG باشد");
    if (image.size() > MAX_PRODUCT_IMAGE_BYTES) return fail("تصویر کالا بیش از اندازه بزرگ است");
    VCHECK(ensure_active_row(connection, ActiveTable::Products, product_id, "کالا پیدا نشد"));
    constexpr std::string_view kFailed = "ذخیره تصویر کالا ناموفق بود";
    // A first picture takes now_ms as its version. A replacement takes the larger of now_ms and
    // the old version plus 1, so it grows even if the clock went back: stored 5000 at time 4000
    // gives 5001, at time 9000 gives 9000. At MAX_ID the WHERE blocks the update and no row is
    // changed.
    auto stored = db::execute(connection,
                              "INSERT INTO product_images(product_id, image, version) VALUES (?1, ?2, ?3) "
                              "ON CONFLICT(product_id) DO UPDATE SET image=excluded.image, "
                              "version=MAX(excluded.version, product_images.version + 1) "
                              "WHERE product_images.version < ?4",
                              {product_id, db::Statement::Blob{image}, now_ms, MAX_ID});
    if (!stored) return fail(format_error_text(kFailed, stored.error()));
    if (*stored == 0) return fail(std::string(kBooksFull));  // the version would pass MAX_ID
    // Read back because the database chose between the two candidates for the version.
    auto version = db::query_int64(connection, "SELECT version FROM product_images WHERE product_id=?1", {product_id});
    if (!version) return fail(format_error_text(kFailed, version.error()));
    return *version;
}

// A failed read and a product without a picture give different messages. The product's `active`
// flag is not looked at; remove_product deletes the picture itself.
Result<std::vector<std::uint8_t>> read_product_image(db::Connection& connection, std::int64_t product_id) {
    constexpr std::string_view kFailed = "خواندن تصویر کالا ناموفق بود";
    auto stmt = connection.prepare("SELECT image FROM product_images WHERE product_id=?1");
    if (!stmt) return fail(format_error_text(kFailed, stmt.error()));
    if (auto bound = stmt->bind_all({product_id}); !bound) return fail(format_error_text(kFailed, bound.error()));
    auto row = stmt->step();
    if (!row) return fail(format_error_text(kFailed, row.error()));
    if (!*row) return fail("این کالا تصویر ندارد");
    auto bytes = stmt->get_blob(0);
    if (!bytes) return fail(format_error_text(kFailed, bytes.error()));
    // Moves the bytes into the result, which spares a copy of the picture.
    return std::move(*bytes);
}

}  // namespace velmora::ledger

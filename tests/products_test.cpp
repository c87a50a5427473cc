// Products, automatic codes, stock counts and movements, and pictures.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger/products.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;

// Drives the product commands as JSON text, like a client would. Stock is the sum of a product's
// movements, so the tests check the movement rows as well as the answers.
class ProductsTest : public testing::CoreTest {
protected:
    std::string save(const Json& input) { return call("save_product", Json{{"input", input}}.dump()); }
    std::string code_of(std::string_view id) { return scalar("SELECT code FROM products WHERE id=" + std::string(id)); }
    // Takes the stock that was counted, not the change; the command works out the difference
    // itself. An omitted note is sent as empty text.
    std::string count(std::int64_t product, std::int64_t stock, std::string_view note = "") {
        return call("adjust_product_stock", Json{{"productId", product}, {"stock", stock}, {"note", note}}.dump());
    }
    // The picture travels as a JSON array of numbers, one for each byte.
    std::string image(std::int64_t product, const std::vector<int>& bytes) {
        return call("set_product_image", Json{{"productId", product}, {"image", bytes}}.dump());
    }
    // Builds size bytes that pass the picture check: only the leading FF D8 FF matters, the rest
    // is filler. Below three bytes the marker is left out.
    static std::vector<int> jpeg(std::size_t size) {
        std::vector<int> bytes(size, 7);
        if (size >= 3) bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
        return bytes;
    }
};

TEST_F(ProductsTest, FieldRulesInOrder) {
    struct Case {
        Json input;
        std::string answer;
    };
    // Some cases carry two faults to fix which one is reported: a blank name before a negative
    // price, and the sale price before the buy price. Opening stock is checked even when
    // trackStock is false. Amounts and stock are refused from 10^15 + 1.
    const Case cases[] = {
        {{{"name", " "}, {"salePrice", -1}}, "error: نام کالا را وارد کنید"},
        {{{"name", "a"}, {"salePrice", -1}, {"buyPrice", -1}}, "error: قیمت فروش نمیتواند منفی باشد"},
        {{{"name", "a"}, {"salePrice", 1000000000000001}}, "error: قیمت فروش بیش از اندازه بزرگ است"},
        {{{"name", "a"}, {"buyPrice", -5}}, "error: قیمت خرید نمیتواند منفی باشد"},
        {{{"name", "a"}, {"lowStock", 1000000000000001}}, "error: حد هشدار موجودی بیش از اندازه بزرگ است"},
        {{{"name", "a"}, {"code", std::string(21, 'x')}}, "error: کد کالا حداکثر 20 نویسه است"},
        {{{"id", 9}, {"name", "a"}}, "error: کالا پیدا نشد"},
        {{{"name", "a"}, {"stock", -1}, {"trackStock", false}}, "error: موجودی اولیه نمیتواند منفی باشد"},
        {{{"name", "a"}, {"stock", 1000000000000001}}, "error: موجودی اولیه بیش از اندازه بزرگ است"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(save(c.input), c.answer);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM products"), "0");  // nothing half written
    // A blank unit falls back to the default one, and a price of exactly 10^15 is accepted. The
    // zero-width non-joiner at the end of the code is not whitespace, so trimming keeps it.
    EXPECT_EQ(save({{"name", " شیر "}, {"unit", "  "}, {"salePrice", 1000000000000000}, {"code", " پنیر‌ "}}),
              "1");
    EXPECT_EQ(scalar("SELECT name || '|' || unit || '|' || code FROM products"), "شیر|عدد|پنیر‌");
}

TEST_F(ProductsTest, AutomaticCodesCountEveryAllDigitCodeUpToFifteenDigits) {
    EXPECT_EQ(save({{"name", "first"}}), "1");
    EXPECT_EQ(code_of("1"), "1001");
    // Each row tests one rule for the next number. A7 is not all digits, 0099 counts as just 99,
    // and the 16-digit code is too long to count. The inactive 1500 does count, so the largest is
    // 1500 and the next code is 1501.
    exec(
        "INSERT INTO products(name, code, active, created_at) VALUES "
        "('a', '1002', 1, 0), ('b', 'A7', 1, 0), ('c', '0099', 1, 0), ('d', '1500', 0, 0), "
        "('e', '9999999999999999', 1, 0)");
    EXPECT_EQ(save({{"name", "next"}}), "7");
    EXPECT_EQ(code_of("7"), "1501");
    // Clearing the code on update asks for the next one as well.
    EXPECT_EQ(save({{"id", 1}, {"name", "first"}, {"code", ""}}), "1");
    // The product's own former 1001 is not given back; the largest counted code is now 1501, so it
    // gets 1502.
    EXPECT_EQ(code_of("1"), "1502");
}

TEST_F(ProductsTest, AutomaticCodesDoNotCollideOnceTheNumbersRunOut) {
    // Fifteen nines is the largest code that is still counted, and 1001 is where automatic codes
    // begin, so both ends of the range are taken from the start.
    exec("INSERT INTO products(name, code, created_at) VALUES ('top', '999999999999999', 0), ('x', '1001', 0)");
    EXPECT_EQ(save({{"name", "a"}}), "3");
    EXPECT_EQ(save({{"name", "b"}}), "4");
    EXPECT_EQ(save({{"name", "c"}}), "5");
    // The first takes the number above the largest counted code; being 16 digits
    // long it is not counted itself, so later ones take the lowest free number.
    EXPECT_EQ(scalar("SELECT group_concat(code) FROM products WHERE id > 2"), "1000000000000000,1002,1003");
    // Once that product is deleted its number is free again.
    EXPECT_EQ(call("delete_product", R"({"id":3})"), "null");
    EXPECT_EQ(save({{"name", "d"}}), "6");
    // The largest counted code is still fifteen nines, so one above it is tried first again. That
    // number is free now, and the search for a low number, which would give 1004, is not reached.
    EXPECT_EQ(code_of("6"), "1000000000000000");
}

TEST_F(ProductsTest, CodesAreUniqueAmongActiveProducts) {
    EXPECT_EQ(save({{"name", "a"}, {"code", "A1"}}), "1");
    // The code is trimmed before the comparison, and the message shows the trimmed form.
    EXPECT_EQ(save({{"name", "b"}, {"code", " A1 "}}), "error: کد «A1» برای کالای دیگری ثبت شده است");
    EXPECT_EQ(save({{"name", "b"}, {"code", "a1"}}), "2");              // case-sensitive
    EXPECT_EQ(save({{"id", 1}, {"name", "a2"}, {"code", "A1"}}), "1");  // its own code
    // The limit of 20 counts characters after trimming. This letter takes two bytes in UTF-8, so a
    // limit in bytes would refuse the 40 bytes built here.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "ک";
    EXPECT_EQ(save({{"name", "c"}, {"code", "  " + twenty + " "}}), "3");
    EXPECT_EQ(call("delete_product", R"({"id":1})"), "null");
    EXPECT_EQ(save({{"name", "d"}, {"code", "A1"}}), "4");  // freed by the deletion
}

TEST_F(ProductsTest, OpeningStockAndOwnBuyPrice) {
    EXPECT_EQ(save({{"name", "counted"}, {"stock", 2500}, {"buyPrice", 900}}), "1");
    EXPECT_EQ(save({{"name", "service"}, {"stock", 2500}, {"trackStock", false}}), "2");
    EXPECT_EQ(save({{"name", "empty"}, {"stock", 0}}), "3");
    // Only the first product gets an opening movement: the second does not track stock, and the
    // third starts at 0, which needs no row.
    EXPECT_EQ(scalar("SELECT group_concat(product_id || ':' || quantity || ':' || kind || ':' || note) "
                     "FROM stock_movements"),
              "1:2500:adjust:موجودی اولیه");
    EXPECT_EQ(scalar("SELECT buy_price || '/' || own_buy_price FROM products WHERE id=1"), "900/900");

    exec("UPDATE products SET buy_price=1200 WHERE id=1");  // as a purchase would
    // The buy price sent equals the stored 1200, so it does not count as the user's own choice and
    // own_buy_price stays 900. The code is sent along because an empty one would be replaced by a
    // new number. The stock of 99 is ignored on update.
    EXPECT_EQ(save({{"id", 1}, {"code", "1001"}, {"name", "counted"}, {"buyPrice", 1200}, {"stock", 99}}), "1");
    EXPECT_EQ(scalar("SELECT buy_price || '/' || own_buy_price FROM products WHERE id=1"), "1200/900");
    // A buy price that differs from the stored one is taken as the user's own, so both columns
    // change. On update a negative stock is not even refused.
    EXPECT_EQ(save({{"id", 1}, {"code", "1001"}, {"name", "counted"}, {"buyPrice", 1000}, {"stock", -5}}), "1");
    EXPECT_EQ(scalar("SELECT buy_price || '/' || own_buy_price FROM products WHERE id=1"), "1000/1000");
    EXPECT_EQ(scalar("SELECT count(*) FROM stock_movements"), "1");  // an update writes no movement

    // Any nonzero track_stock must read as true. The list is sorted by name, which puts this
    // product last, at index 2.
    exec("UPDATE products SET track_stock=5 WHERE id=2");
    Json list = Json::parse(call("list_products"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(
        list[0].dump(),
        R"({"id":1,"code":"1001","name":"counted","unit":"عدد","salePrice":0,"buyPrice":1000,"trackStock":true,"lowStock":0,"stock":2500,"imageVersion":null})");
    EXPECT_EQ(list[2]["trackStock"], true);
    // The array order is id, code, name, and everything after the name may be omitted. With two
    // elements the name at index 2 is missing, hence the length 2 in the next error.
    EXPECT_EQ(call("save_product", R"({"input":[null,"","from array"]})"), "4");
    EXPECT_THAT(call("save_product", R"({"input":[null,""]})"),
                HasSubstr("invalid length 2, expected struct Product with 10 elements"));
}

TEST_F(ProductsTest, CountingWritesTheDifference) {
    EXPECT_EQ(save({{"name", "p"}, {"stock", 10000}}), "1");
    // The stock was 10000, so a count of 7500 writes a movement of 7500 - 10000 = -2500.
    EXPECT_EQ(count(1, 7500, "  شمارش  "), "null");
    EXPECT_EQ(count(1, 7500, "again"), "null");  // same stock: nothing written
    EXPECT_EQ(count(1, -1), "error: موجودی نمیتواند منفی باشد");
    EXPECT_EQ(count(1, 1000000000000001), "error: موجودی بیش از اندازه بزرگ است");
    EXPECT_EQ(count(2, 5), "error: کالا پیدا نشد");
    Json list = Json::parse(call("list_stock_movements", R"({"productId":1})"));
    // Two rows are expected, the opening stock and the first count; the newest comes first.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["quantity"], -2500);
    EXPECT_EQ(list[0]["note"], "شمارش");
    EXPECT_EQ(list[0]["invoiceNumber"], nullptr);

    // This product does not track stock and stands at -2000, which shows that counting works for
    // it too and can lift a negative stock: 0 - (-2000) = 2000.
    exec(
        "INSERT INTO products(id, name, code, track_stock, created_at) VALUES (5, 's', 's', 0, 0);"
        "INSERT INTO stock_movements(product_id, quantity, kind, at) VALUES (5, -2000, 'adjust', 0)");
    EXPECT_EQ(count(5, 0, "   "), "null");
    // The newest id comes first, so the value is from the row just written. A NULL note would turn
    // the whole joined text into NULL; a blank note is stored as empty text.
    EXPECT_EQ(scalar("SELECT quantity || '|' || note FROM stock_movements WHERE product_id=5 ORDER BY id DESC"),
              "2000|");
    exec("UPDATE products SET active=0 WHERE id=5");
    EXPECT_EQ(count(5, 3), "error: کالا پیدا نشد");
}

TEST_F(ProductsTest, MovementsNewestFirstAtMostFiveHundred) {
    leave_books_unchecked("600 movements of one invoice at many times, for the order and the cap");
    // Integer division gives times in pairs: 599 and 598 both fall at 299, while 600 is alone at
    // 300. The ids rise with time, so the cap of 500 keeps 600 down to 101 and drops the oldest
    // hundred.
    exec(
        "INSERT INTO products(id, name, code, created_at) VALUES (1, 'p', '1', 0);"
        "INSERT INTO invoices(id, kind, number, at, items_amount, total_amount, created_at) VALUES "
        "(1, 'sale', 42, 0, 0, 0, 0);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) "
        "SELECT 1, -i, 'sale', 1, i / 2 FROM n;");
    Json list = Json::parse(call("list_stock_movements", R"({"productId":1})"));
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list[0]["id"], 600);  // at 300, alone
    EXPECT_EQ(list[1]["id"], 599);  // at 299, the higher id of two
    EXPECT_EQ(list[2]["id"], 598);
    EXPECT_EQ(list[0]["invoiceNumber"], 42);
    // An unknown product gives an empty list here, not an error.
    EXPECT_EQ(call("list_stock_movements", R"({"productId":77})"), "[]");
}

TEST_F(ProductsTest, PicturesAreJpegsWithRisingVersions) {
    EXPECT_EQ(save({{"name", "p"}}), "1");
    EXPECT_EQ(image(1, {0x89, 0x50, 0x4E, 0x47}), "error: تصویر کالا باید JPEG باشد");
    EXPECT_EQ(image(1, {0xFF, 0xD8}), "error: تصویر کالا باید JPEG باشد");
    EXPECT_EQ(image(1, {}), "error: تصویر کالا باید JPEG باشد");
    // Too large and without the JPEG marker at once: the marker is checked first, so this is not
    // reported as a size error.
    EXPECT_EQ(image(1, std::vector<int>(600000, 1)), "error: تصویر کالا باید JPEG باشد");
    EXPECT_EQ(image(1, jpeg(524289)), "error: تصویر کالا بیش از اندازه بزرگ است");
    // The bytes are acceptable here, so the answer comes from the product lookup, which treats
    // missing and deleted products alike.
    EXPECT_EQ(image(2, jpeg(10)), "error: کالا پیدا نشد");
    exec("INSERT INTO products(id, name, code, active, created_at) VALUES (3, 'gone', 'g', 0, 0)");
    EXPECT_EQ(image(3, jpeg(10)), "error: کالا پیدا نشد");
    EXPECT_EQ(scalar("SELECT count(*) FROM product_images"), "0");

    auto millis = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto before = millis();
    // 524288 bytes, 512 KiB, is the largest picture accepted; one byte more was refused above.
    std::string first = image(1, jpeg(524288));
    // Must hold before the answer is read as a number, since std::stoll throws on an error
    // message.
    ASSERT_THAT(first, ::testing::Not(::testing::StartsWith("error")));
    EXPECT_GE(std::stoll(first), before);  // the clock in milliseconds
    EXPECT_LE(std::stoll(first), millis());
    // A version far in the future, as after the clock was set back: still rises by one.
    exec("UPDATE product_images SET version = 9000000000000 WHERE product_id=1");
    EXPECT_EQ(image(1, jpeg(3)), "9000000000001");
    EXPECT_EQ(image(1, jpeg(3)), "9000000000002");
    EXPECT_EQ(Json::parse(call("list_products"))[0]["imageVersion"], 9000000000002);

    // Uses answer() instead of call() because the body is raw bytes and not text. The type is
    // checked first, as std::get throws when the variant holds something else.
    auto bytes = answer("get_product_image", R"({"productId":1})");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(bytes->is_bytes());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->body), std::vector<std::uint8_t>({0xFF, 0xD8, 0xFF}));

    // Removing a picture succeeds whether or not there is one, and even for an unknown product;
    // only reading a missing picture is an error.
    EXPECT_EQ(call("delete_product_image", R"({"productId":1})"), "null");
    EXPECT_EQ(call("delete_product_image", R"({"productId":1})"), "null");
    EXPECT_EQ(call("delete_product_image", R"({"productId":404})"), "null");
    EXPECT_EQ(call("get_product_image", R"({"productId":1})"), "error: این کالا تصویر ندارد");
    EXPECT_EQ(Json::parse(call("list_products"))[0]["imageVersion"], nullptr);
    // A removed picture's versions are forgotten: the next one starts from the clock.
    EXPECT_LT(std::stoll(image(1, jpeg(3))), 9000000000000);
}

TEST_F(ProductsTest, DeletingAProductDropsItsPictureAndKeepsItsMovements) {
    EXPECT_EQ(save({{"name", "p"}, {"stock", 3000}}), "1");
    ASSERT_THAT(image(1, jpeg(3)), ::testing::Not(::testing::StartsWith("error")));
    EXPECT_EQ(call("delete_product", R"({"id":1})"), "null");
    EXPECT_EQ(call("delete_product", R"({"id":1})"), "null");
    EXPECT_EQ(call("delete_product", R"({"id":404})"), "null");
    EXPECT_EQ(scalar("SELECT count(*) FROM product_images"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM stock_movements"), "1");
    EXPECT_EQ(call("list_products"), "[]");
    // Saving with the id of a deleted product does not bring it back.
    EXPECT_EQ(save({{"id", 1}, {"name", "p"}}), "error: کالا پیدا نشد");
}

}  // namespace
}  // namespace velmora

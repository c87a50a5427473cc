// Shop settings and the settings pass code, through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/handlers.hpp"
#include "commands/window.hpp"
#include "database/migrations.hpp"
#include "database/settings.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Drives the shop settings and the pass code through the dispatcher as a window would: a command
// name and JSON arguments go in through call(), and the answer comes back as JSON text or as
// "error: " and a sentence. The tests then look at the quorva_settings rows with setting() or
// scalar(), so what was stored is checked apart from what was answered. Where the commands would
// refuse a value, the row is written directly with set_setting() or exec(). Renames also leave
// titles in host, which pile up within a test until cleared.
class SettingsTest : public testing::CoreTest {
protected:
    // Sends all three fields on each call, since the command replaces them together. A stored set
    // answers "null".
    std::string details(std::string_view phone, std::string_view address, std::string_view note) {
        Json args{{"phone", phone}, {"address", address}, {"note", note}};
        return call("set_invoice_details", args.dump());
    }
};

// Compares the whole answer text, so the order and spelling of the fields are pinned along with
// the defaults. Just the name and the currency unit have a default that is not empty or false.
TEST_F(SettingsTest, AFreshFileReadsTheDefaults) {
    EXPECT_EQ(
        call("get_quorva_data"),
        R"({"quorvaName":"ولمورا","shopPhone":"","shopAddress":"","invoiceNote":"","currencyUnit":"toman","setupDone":false})");
}

// Reading repairs nothing in the table; it picks what to answer. A name of nothing but white
// space, the wide space U+3000 included, gives the default, while any other name comes back with
// its outer spaces. The unit is rial on an exact match and toman otherwise, and setup counts as
// done for exactly "1".
TEST_F(SettingsTest, StoredValuesAreReadByTheirRules) {
    struct Case {
        const char* key;
        const char* stored;
        const char* field;
        Json expected;
    };
    const Case cases[] = {
        {"quorva_name", "  دکان  ", "quorvaName", "  دکان  "},
        {"quorva_name", " \t\u3000", "quorvaName", "ولمورا"},
        {"currency_unit", "rial", "currencyUnit", "rial"},
        {"currency_unit", "Rial", "currencyUnit", "toman"},
        {"currency_unit", "rial ", "currencyUnit", "toman"},
        {"setup_done", "1", "setupDone", true},
        {"setup_done", "1 ", "setupDone", false},
        {"setup_done", "true", "setupDone", false},
        {"shop_phone", " 021 ", "shopPhone", " 021 "},
    };
    // Earlier cases stay in the table, so each case compares its own field and not the whole
    // answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        auto connection = connect_main();
        // Writes below the commands: set_currency_unit would refuse "Rial", yet a file may hold it
        // and reading must cope.
        ASSERT_TRUE(set_setting(connection, c.key, c.stored));
        EXPECT_EQ(Json::parse(call("get_quorva_data"))[c.field], c.expected);
    }
}

// The answer is the name as stored, so the caller sees the effect of trimming. A blank name is
// stored as the default name, not as an empty value, and the title list shows one title for each
// rename, in order.
TEST_F(SettingsTest, RenamingTrimsStoresAndRetitlesTheMainWindow) {
    EXPECT_EQ(call("set_quorva_name", R"({"name":"  فروشگاه نمونه \n"})"), R"("فروشگاه نمونه")");
    EXPECT_EQ(setting("quorva_name"), "فروشگاه نمونه");
    EXPECT_EQ(call("set_quorva_name", R"({"name":"   "})"), R"("ولمورا")");
    EXPECT_EQ(setting("quorva_name"), "ولمورا");
    EXPECT_THAT(host.titles, ElementsAre(Pair("main", "فروشگاه نمونه"), Pair("main", "ولمورا")));
}

// The shop name has no length limit: it is stored, answered and read back
// whole; only the main window's title is cut, to what a window takes.
TEST_F(SettingsTest, AShopNameOfAnyLengthIsKeptWholeAndOnlyTheTitleIsCut) {
    // Counts characters, not bytes: the Persian letter takes two bytes in UTF-8, so a limit
    // applied to bytes would cut at another place and fail here.
    auto letters = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += i % 7 == 6 ? " " : "ن";  // words of six letters
        return out;
    };
    for (std::size_t length : {std::size_t{61}, std::size_t{300}}) {
        SCOPED_TRACE(length);
        // The host keeps the titles of the previous length, which would break the one-title check
        // below.
        host.titles.clear();
        // The closing "x" makes sure the name does not end in one of the generated spaces, which
        // trimming would take off and so change its length.
        const std::string name = letters(length - 1) + "x";
        EXPECT_EQ(call("set_quorva_name", Json({{"name", "  " + name + "\n"}}).dump()), Json(name).dump());
        EXPECT_EQ(setting("quorva_name"), name);
        EXPECT_EQ(Json::parse(call("get_quorva_data"))["quorvaName"], name);
        EXPECT_EQ(read_shop_title(database), name);
        // Every shorter run of letters() is a prefix of a longer one, so
        // letters(kWindowTitleLimit) is exactly the start of the long name.
        const std::string title = length > kWindowTitleLimit ? letters(kWindowTitleLimit) : name;
        EXPECT_THAT(host.titles, ElementsAre(Pair("main", title)));
    }

    // Stored some other way (a restored backup): read as stored, however long;
    // the window titles are cut from it.
    struct Case {
        std::string stored;
        std::string read;     // get_quorva_data: as stored
        std::string trimmed;  // the name the start-up and app-ready titles take
        std::string title;    // the title after the active shop changed: as read, then cut
    };
    const std::string huge(1000000, 'x');
    // In the first case the three leading spaces count towards the title limit, leaving
    // kWindowTitleLimit - 3 letters. The start-up title trims first and has no such spaces. Three
    // hundred spaces are blank and give the default name in all three places.
    const Case cases[] = {
        {"   " + letters(300), "   " + letters(300), letters(300), "   " + letters(kWindowTitleLimit - 3)},
        {std::string(300, ' '), "ولمورا", "ولمورا", "ولمورا"},
        {huge, huge, huge, std::string(kWindowTitleLimit, 'x')},
    };
    // Answers that the main window alone is there, so a title sent under another label would show
    // up as an extra entry.
    struct Windows : testing::FakeHost {
        bool has_window(std::string_view label) override { return label == "main"; }
    } windows;
    for (const Case& c : cases) {
        // Shortened because one of the names is a million letters long and would flood a failure
        // message.
        SCOPED_TRACE(c.stored.substr(0, 80));
        auto connection = connect_main();
        ASSERT_TRUE(set_setting(connection, "quorva_name", c.stored));
        EXPECT_EQ(Json::parse(call("get_quorva_data"))["quorvaName"], c.read);
        EXPECT_EQ(read_shop_title(database), c.trimmed);
        windows.titles.clear();
        // Takes the name as read, untrimmed, and cuts it; read_shop_title above trims but does not
        // cut.
        refresh_main_title(windows, database);
        EXPECT_THAT(windows.titles, ElementsAre(Pair("main", c.title)));
    }
}

TEST_F(SettingsTest, InvoiceDetailsAreLimitedInCharactersAfterTrimming) {
    const std::string persian201(201 * 2, '\0');
    // Repeats a letter given as text, because a Persian letter is two bytes and std::string(n, c)
    // repeats a single char.
    auto letters = [](std::size_t n, std::string_view letter) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += letter;
        return out;
    };
    // Each field sits exactly on its limit. The note is 405 characters as sent, and 400 once the
    // three before and the two after are trimmed, so it passes. The address is 200 characters but
    // 400 bytes, which shows that bytes are not what is counted.
    EXPECT_EQ(details(std::string(60, '1'), letters(200, "ب"), "\n  " + letters(400, "ن") + " \t"), "null");
    EXPECT_EQ(setting("shop_phone"), std::string(60, '1'));
    EXPECT_EQ(setting("invoice_note"), letters(400, "ن"));

    struct Case {
        std::string phone, address, note, answer;
    };
    // Each case is one character over one limit: 61, 201 and 401. In the last, the phone and the
    // address are valid, so storing fields one by one before checking the note would leave "021"
    // behind.
    const Case refused[] = {
        {std::string(61, '1'), "", "", "تلفن حداکثر 60 نویسه است"},
        {"", letters(201, "ب"), "", "نشانی حداکثر 200 نویسه است"},
        {"021", "x", letters(401, "n"), "توضیح پایین فاکتور حداکثر 400 نویسه است"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(details(c.phone, c.address, c.note), "error: " + c.answer);
        // Nothing of the refused call is stored, not even the fields before it.
        EXPECT_EQ(setting("shop_phone"), std::string(60, '1'));
        EXPECT_EQ(setting("shop_address"), letters(200, "ب"));
    }
    // Empty is a valid value and is how a detail is cleared; the single space becomes empty by
    // trimming.
    EXPECT_EQ(details("", " ", ""), "null");
    // quote() turns an empty text into '' and so makes it visible. Three of them show that the
    // rows remain with empty values, rather than being deleted or set to NULL.
    EXPECT_EQ(scalar("SELECT group_concat(quote(value)) FROM quorva_settings "
                     "WHERE key IN ('shop_phone','shop_address','invoice_note')"),
              "'','',''");
    EXPECT_EQ(
        call("get_quorva_data"),
        R"({"quorvaName":"ولمورا","shopPhone":"","shopAddress":"","invoiceNote":"","currencyUnit":"toman","setupDone":false})");
}

// The unit is matched as sent, with no trimming or change of case, unlike the name and the invoice
// details.
TEST_F(SettingsTest, CurrencyUnitIsExactlyRialOrToman) {
    EXPECT_EQ(call("set_currency_unit", R"({"unit":"rial"})"), "null");
    EXPECT_EQ(setting("currency_unit"), "rial");
    for (const char* bad : {"Rial", " rial", "rial ", "dollar", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call("set_currency_unit", Json{{"unit", bad}}.dump()), "error: واحد پول نامعتبر است");
    }
    // Five refusals later the first accepted value is still there.
    EXPECT_EQ(setting("currency_unit"), "rial");
}

TEST_F(SettingsTest, CurrencyUnitIsCheckedBeforeAnyFileIsOpened) {
    // A data folder whose active file cannot be opened still answers the rule.
    Dispatcher broken(core_commands());
    // The parent folder does not exist either, so SQLite cannot create the file and opening fails.
    broken.manage(Database(temp.path() / "missing" / "folder"));
    // An answer about the unit and not about the file proves that the check comes first.
    EXPECT_EQ(broken.call("set_currency_unit", R"({"unit":"euro"})").error(), "واحد پول نامعتبر است");
    // A valid unit gets past the check and reaches the opening, which fails. Just the start of the
    // sentence is compared; the text after it is left open.
    auto opened = broken.call("set_currency_unit", R"({"unit":"rial"})");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(),
                ::testing::StartsWith("باز کردن پایگاه داده ناموفق بود: unable to open database file: "));
}

// Both calls answer alike, so a window may repeat the call without harm.
TEST_F(SettingsTest, FinishSetupTwiceLeavesOne) {
    EXPECT_EQ(call("finish_setup"), "null");
    EXPECT_EQ(call("finish_setup"), "null");
    EXPECT_EQ(setting("setup_done"), "1");
    EXPECT_EQ(Json::parse(call("get_quorva_data"))["setupDone"], true);
}

// While the sample shop is active, the shop's own settings are read from and written to the sample
// file. The backup destination belongs to the main file whichever shop is active. setting() and
// scalar() keep looking at the main file throughout, which is what lets the test tell the two
// apart.
TEST_F(SettingsTest, TheSampleShopHasSettingsOfItsOwn) {
    ASSERT_TRUE(init_database(database.sample_path()));
    database.set_sample_active(true);
    // Joins the rows as key=value into one text, so a changed, added or lost row in the main file
    // shows as a difference.
    const std::string main_before = scalar("SELECT group_concat(key || '=' || value, ';') FROM quorva_settings");
    EXPECT_EQ(call("set_quorva_name", R"({"name":"نمونه"})"), R"("نمونه")");
    EXPECT_EQ(details("1", "2", "3"), "null");
    EXPECT_EQ(call("set_currency_unit", R"({"unit":"rial"})"), "null");
    EXPECT_EQ(call("finish_setup"), "null");
    EXPECT_EQ(
        call("get_quorva_data"),
        R"({"quorvaName":"نمونه","shopPhone":"1","shopAddress":"2","invoiceNote":"3","currencyUnit":"rial","setupDone":true})");
    EXPECT_EQ(scalar("SELECT group_concat(key || '=' || value, ';') FROM quorva_settings"), main_before);
    EXPECT_EQ(call("set_backup_destination", R"({"destination":"  /tmp/backups  "})"), "null");
    EXPECT_EQ(setting("quorva_name"), "ولمورا");
    EXPECT_EQ(setting("backup_destination"), "/tmp/backups");
    // Asks the sample file itself: the destination was set while it was active, and still must not
    // be found there.
    EXPECT_EQ(scalar_on(database.sample_path(), "SELECT value FROM quorva_settings WHERE key='backup_destination'"),
              "");
    database.set_sample_active(false);
    EXPECT_EQ(Json::parse(call("get_quorva_data"))["quorvaName"], "ولمورا");
    // A blank destination is accepted and reads back as empty, which is how it is switched off.
    EXPECT_EQ(call("set_backup_destination", R"({"destination":" \t "})"), "null");
    EXPECT_EQ(setting("backup_destination"), "");
}

// Triggers make SQLite refuse one key with the message "kept". The answer must be the command's
// own sentence followed by that message, and the table must be as it was. For the invoice details
// just the note is refused, so an unchanged table also shows that the phone and the address were
// not stored without it.
TEST_F(SettingsTest, AFailedWriteAnswersItsSentenceAndKeepsTheOldValue) {
    struct Case {
        const char* key;  // the key whose write is refused
        const char* command;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"quorva_name", "set_quorva_name", R"({"name":"دکان"})", "ذخیره نام برنامه ناموفق بود: kept"},
        {"currency_unit", "set_currency_unit", R"({"unit":"rial"})", "ذخیره واحد پول ناموفق بود: kept"},
        {"setup_done", "finish_setup", "{}", "ذخیره تنظیمات اولیه ناموفق بود: kept"},
        {"backup_destination", "set_backup_destination", R"({"destination":"/x"})",
         "ذخیره مقصد پشتیبان ناموفق بود: kept"},
        {"invoice_note", "set_invoice_details", R"({"phone":"021","address":"a","note":"n"})",
         "ذخیره مشخصات فاکتور ناموفق بود: kept"},
        {"settings_password_hash", "set_settings_password", R"({"newPassword":"123456"})",
         "ذخیره رمز عبور ناموفق بود: kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The ending shared by both triggers. Two are needed because a key may already have its
        // row, as the name does, or be new, as the currency unit is, and the write can then be an
        // update or an insert.
        const std::string trigger = std::string("WHEN NEW.key='") + c.key + "' BEGIN SELECT RAISE(ABORT, 'kept'); END;";
        exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON quorva_settings " + trigger +
             "CREATE TRIGGER refuse_update BEFORE UPDATE ON quorva_settings " + trigger);
        const std::string before = scalar("SELECT group_concat(key || '=' || value, ';') FROM quorva_settings");
        EXPECT_EQ(call(c.command, c.args), std::string("error: ") + c.answer);
        EXPECT_EQ(scalar("SELECT group_concat(key || '=' || value, ';') FROM quorva_settings"), before);
        // The next case creates triggers of the same names, which would fail if these were still
        // there.
        exec("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update");
    }
    EXPECT_TRUE(host.titles.empty());  // a failed rename leaves the title alone

    // Removing a code deletes its row, so it needs a trigger of its own kind. The digest is
    // inserted directly to give the command a code that "123456" opens.
    exec("INSERT INTO quorva_settings VALUES ('settings_password_hash', '" +
         settings_digest(PASS_CODE_TAG, {"123456"}) +
         "');"
         "CREATE TRIGGER refuse_delete BEFORE DELETE ON quorva_settings BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_EQ(call("set_settings_password", R"({"currentPassword":"123456"})"), "error: حذف رمز عبور ناموفق بود: kept");
    // After the failed removal the code is still in force.
    EXPECT_EQ(call("get_settings_password_status"), R"({"hasPassword":true})");
}

// The byte 0x41 would be the letter A as text, but x'41' is stored as a blob, and it is the stored
// type that the reading refuses.
TEST_F(SettingsTest, UnreadableValuesAnswerTheirReadSentence) {
    // A value stored as bytes cannot be read as text.
    exec("UPDATE quorva_settings SET value=x'41' WHERE key='quorva_name'");
    const std::string cause = "Invalid column type Blob at index: 0, name: value";
    EXPECT_EQ(call("get_quorva_data"), "error: خواندن نام مجموعه ناموفق بود: " + cause);
    // The invoice details are read before the name, the currency unit after it.
    exec("INSERT INTO quorva_settings VALUES ('currency_unit', x'41')");
    // Two values are now unreadable and the name is the one reported, so it is read before the
    // unit.
    EXPECT_EQ(call("get_quorva_data"), "error: خواندن نام مجموعه ناموفق بود: " + cause);
    exec("UPDATE quorva_settings SET value='دکان' WHERE key='quorva_name'");
    // With the name readable again the unit is reached. Its failure is told with the sentence of
    // the invoice details, though the details themselves are readable.
    EXPECT_EQ(call("get_quorva_data"), "error: خواندن مشخصات فاکتور ناموفق بود: " + cause);
    exec("INSERT INTO quorva_settings VALUES ('settings_password_hash', x'41')");
    // The pass code commands add no sentence of their own when reading fails; they pass on the
    // cause.
    EXPECT_EQ(call("get_settings_password_status"), "error: " + cause);
    // Setting a code first reads the stored one to know whether the current code is required, so
    // it fails here before writing.
    EXPECT_EQ(call("set_settings_password", R"({"newPassword":"123456"})"), "error: " + cause);
}

// The statements succeed one by one and the failure comes at the very end, so the command must
// undo work that already looked done. The trigger fires on an insert, which fits a fresh file that
// has no invoice_note row yet, and refers to an account 999 that does not exist.
TEST_F(SettingsTest, AFailedCommitOfTheInvoiceDetailsKeepsAllThree) {
    // A deferred foreign key is checked at COMMIT only.
    exec(
        "CREATE TABLE refs (id INTEGER REFERENCES accounts(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER dangling AFTER INSERT ON quorva_settings WHEN NEW.key='invoice_note' "
        "BEGIN INSERT INTO refs VALUES (999); END;");
    EXPECT_EQ(details("021", "a", "n"), "error: ذخیره مشخصات فاکتور ناموفق بود: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar("SELECT count(*) FROM quorva_settings WHERE key IN ('shop_phone','shop_address','invoice_note')"),
              "0");
    // The trigger's own row is gone too, so the whole transaction was rolled back and not just the
    // settings.
    EXPECT_EQ(scalar("SELECT count(*) FROM refs"), "0");
}

// A missing key is not a failure: get_setting succeeds with an empty optional, and
// get_setting_or_empty turns that into "". A failure comes just from the database, shown here by
// dropping the table. The sentence depends on the function and not on the key:
// get_setting_or_empty speaks of the invoice details even for "x".
TEST_F(SettingsTest, StoreOperationsOnAMissingKey) {
    auto connection = connect_main();
    auto missing = get_setting(connection, "nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_EQ(get_setting_or_empty(connection, "nothing").value(), "");
    ASSERT_TRUE(connection.execute_batch("DROP TABLE quorva_settings"));
    EXPECT_EQ(get_setting(connection, "x").error(), "خواندن تنظیمات ناموفق بود: no such table: quorva_settings");
    EXPECT_EQ(get_setting_or_empty(connection, "x").error(),
              "خواندن مشخصات فاکتور ناموفق بود: no such table: quorva_settings");
    EXPECT_EQ(set_setting(connection, "x", "y").error(), "ذخیره تنظیمات ناموفق بود: no such table: quorva_settings");
}

TEST_F(SettingsTest, ShopTitleForTheWindows) {
    EXPECT_EQ(read_shop_title(database), "ولمورا");
    // Quotes and backslashes are ordinary characters in the name and come back unescaped; just the
    // outer spaces go.
    exec("UPDATE quorva_settings SET value='  \"دکان\\  ' WHERE key='quorva_name'");
    EXPECT_EQ(read_shop_title(database), "\"دکان\\");
    exec("DELETE FROM quorva_settings WHERE key='quorva_name'");
    EXPECT_EQ(read_shop_title(database), "ولمورا");
    // A file that cannot be opened gives no title at all, which a caller can tell from the default
    // name of a shop without one.
    EXPECT_EQ(read_shop_title(Database(temp.path() / "no" / "such")), std::nullopt);
}

// ---- pass code ----

class PassCodeTest : public SettingsTest {
protected:
    // A null pointer leaves the argument out, while "" sends an empty one. The object is created
    // explicitly so that leaving out both still sends {} and not null.
    std::string set(const char* current, const char* fresh) {
        Json args = Json::object();
        if (current != nullptr) args["currentPassword"] = current;
        if (fresh != nullptr) args["newPassword"] = fresh;
        return call("set_settings_password", args.dump());
    }
    // The answer is the JSON text "true" or "false", or an error if the stored code cannot be
    // read.
    std::string verify(std::string_view code) {
        return call("verify_settings_password", Json{{"password", code}}.dump());
    }
    std::string status() { return call("get_settings_password_status"); }
};

TEST_F(PassCodeTest, DigestIsTaggedAndLengthPrefixed) {
    std::string digest = settings_digest(PASS_CODE_TAG, {"123456"});
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(PASS_CODE_TAG.size(), 31u);
    EXPECT_EQ(digest, settings_digest(PASS_CODE_TAG, {"123456"}));
    EXPECT_NE(digest, settings_digest("another-tag-of-31-characters-xx", {"123456"}));
    // Both lists join to 123456. The length before each part keeps them apart: 2, "12", 4, "3456"
    // against 3, "123", 3, "456".
    EXPECT_NE(settings_digest(PASS_CODE_TAG, {"12", "3456"}), settings_digest(PASS_CODE_TAG, {"123", "456"}));
    // Reference values computed independently: SHA-256 of "abc\0" + be64(0), and of
    // the tag, NUL, be64(6), "123456". The second pins the tag: changing it would
    // lock every shop out of its settings.
    EXPECT_EQ(settings_digest("abc", {""}), "aa6d11d09d94006380cda0a628045e7982484af82071927c469c96b389e0e2f8");
    // The hashed input is 46 bytes: 31 of the tag, one NUL, 8 of the length and 6 digits.
    EXPECT_EQ(digest, "d9f8c5083e728aa81ef3f059c1032a05ccc068d2ee52498d47e9d1e60f9913e2");
}

// With no code stored there is nothing to compare with, so even an empty entry passes.
TEST_F(PassCodeTest, WithoutACodeEverythingVerifies) {
    EXPECT_EQ(status(), R"({"hasPassword":false})");
    EXPECT_EQ(verify(""), "true");
    EXPECT_EQ(verify("anything"), "true");
}

TEST_F(PassCodeTest, SettingVerifyingChangingAndRemoving) {
    // The outer spaces are trimmed before the digits are counted and hashed, as the digest
    // compared below shows.
    EXPECT_EQ(set(nullptr, " 123456 "), "null");
    EXPECT_EQ(status(), R"({"hasPassword":true})");
    EXPECT_EQ(setting("settings_password_hash"), settings_digest(PASS_CODE_TAG, {"123456"}));

    struct Case {
        const char* code;
        const char* answer;
    };
    // Entries are trimmed like new codes, but digits are not converted: the same number in Persian
    // digits does not match.
    for (Case c : {Case{"123456", "true"}, Case{"  123456\t", "true"}, Case{"12345", "false"}, Case{"123457", "false"},
                   Case{"", "false"}, Case{"۱۲۳۴۵۶", "false"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(verify(c.code), c.answer);
    }

    const std::string wrong = "error: رمز عبور فعلی نادرست است";
    // While a code is set, both changing and removing it need the current one. The cast gives the
    // list one element type, since nullptr alone has a type of its own.
    for (const char* current : {static_cast<const char*>(nullptr), "", "   ", "654321"}) {
        EXPECT_EQ(set(current, "111111"), wrong);
        EXPECT_EQ(set(current, nullptr), wrong);
    }
    // A wrong current code is reported before a malformed new one.
    EXPECT_EQ(set("000000", "12a"), wrong);
    // None of the refused calls touched the stored code.
    EXPECT_EQ(verify("123456"), "true");

    EXPECT_EQ(set("123456", "654321"), "null");
    EXPECT_EQ(verify("654321"), "true");
    EXPECT_EQ(verify("123456"), "false");

    // An explicit null for the new code means the same as leaving it out: remove the code.
    EXPECT_EQ(call("set_settings_password", R"({"currentPassword":"654321","newPassword":null})"), "null");
    EXPECT_EQ(status(), R"({"hasPassword":false})");
    EXPECT_EQ(verify("whatever"), "true");
    EXPECT_EQ(set(nullptr, nullptr), "null");  // removing when none is set
}

// After trimming, exactly six characters from 0 to 9 are accepted. Six Persian or Arabic digits
// are refused although they count six characters, as is a mix of five ASCII digits and one Arabic
// digit, and an inner space is not removed.
TEST_F(PassCodeTest, NewCodesMustBeSixAsciiDigits) {
    for (const char* bad : {"12345", "1234567", "12a456", "123 456", "۱۲۳۴۵۶", "١٢٣٤٥٦", "12345\u0661"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(set(nullptr, bad), "error: کد عبور باید دقیقاً 6 رقم عددی باشد");
    }
    EXPECT_EQ(status(), R"({"hasPassword":false})");
}

// A blank value counts as no code. Any other value counts as a code even when it is no digest, and
// then no entry opens it: the comparison covers the full text and its case, so a wrong case or a
// length of 63, 1 or 65 fails.
TEST_F(PassCodeTest, StoredValuesThatAreBlankOrNotADigest) {
    exec("INSERT INTO quorva_settings VALUES ('settings_password_hash', '   ')");
    EXPECT_EQ(status(), R"({"hasPassword":false})");
    std::string upper = settings_digest(PASS_CODE_TAG, {"123456"});
    // The cast to unsigned char is required by toupper, which is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    exec("UPDATE quorva_settings SET value='" + upper + "' WHERE key='settings_password_hash'");
    EXPECT_EQ(status(), R"({"hasPassword":true})");
    EXPECT_EQ(verify("123456"), "false");
    // The digest cut short or run on matches no code either.
    const std::string digest = settings_digest(PASS_CODE_TAG, {"123456"});
    for (const std::string& stored : {digest.substr(0, 63), digest.substr(0, 1), digest + "0"}) {
        exec("UPDATE quorva_settings SET value='" + stored + "' WHERE key='settings_password_hash'");
        EXPECT_EQ(verify("123456"), "false") << stored;
    }
}

// The code is stored with the shop's settings, so switching shops switches which code applies, and
// the main shop's code is still there on return.
TEST_F(PassCodeTest, TheSampleShopHasItsOwnCode) {
    EXPECT_EQ(set(nullptr, "123456"), "null");
    ASSERT_TRUE(init_database(database.sample_path()));
    database.set_sample_active(true);
    EXPECT_EQ(status(), R"({"hasPassword":false})");
    database.set_sample_active(false);
    EXPECT_EQ(status(), R"({"hasPassword":true})");
}

TEST_F(PassCodeTest, AFailedReadAnswersTheBareCause) {
    exec("DROP TABLE quorva_settings");
    EXPECT_EQ(status(), "error: no such table: quorva_settings");
    // An unreadable table must not be taken for a shop without a code, where any entry would
    // verify.
    EXPECT_EQ(verify("1"), "error: no such table: quorva_settings");
}

}  // namespace
}  // namespace velmora

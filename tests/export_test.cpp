// The export of all records and saving exported files.
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/export.hpp"
#include "support/fixture.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the JSON export of the shop's records and the saving of exported files, both reached
// through named calls that answer with JSON text or an "error: " string. The fixture hands the
// dispatcher a test dialog: a test sets the path it answers with, and its request list shows
// whether the user would have been asked. A save has to pass the size, format and content checks
// before the dialog opens; the extension is settled on the path that comes back, and then the file
// is written. The last tests look at the disk itself, for contents, leftover files and permission
// modes.
class ExportTest : public testing::CoreTest {
protected:
    ExportTest() { dispatcher.set_host(&dialog); }
    std::string save(std::string_view name, std::string_view format, const std::vector<int>& bytes) {
        return call("save_export_file", Json{{"fileName", name}, {"format", format}, {"data", bytes}}.dump());
    }
    testing::SaveDialogHost dialog;
};

TEST_F(ExportTest, AnEmptyShopExportsItsStarterAccounts) {
    Json all = Json::parse(call("export_records"));
    std::vector<std::string> keys;
    // The keys are collected in document order and compared in order, so moving a section within
    // the export fails here even when its content is unchanged.
    for (auto& [key, value] : all.items()) keys.push_back(key);
    EXPECT_THAT(
        keys, ElementsAre("accounts", "parties", "products", "invoices", "invoiceLines", "money", "cheques", "stock"));
    // Comparing the dumped text pins the order of the fields as well as their values.
    EXPECT_EQ(all["accounts"].dump(),
              R"([{"name":"صندوق","kind":"cash","openingBalance":0,"balance":0,"note":"","active":true},)"
              R"({"name":"حساب بانکی","kind":"bank","openingBalance":0,"balance":0,"note":"","active":true}])");
    for (const char* section : {"parties", "products", "invoices", "invoiceLines", "money", "cheques", "stock"})
        EXPECT_EQ(all[section].size(), 0u) << section;
}

TEST_F(ExportTest, EveryRowWithNamesInPlaceOfIds) {
    // The rows below sell 1000 of product 1 without an opening count, so its stock ends at -1000.
    leave_books_unchecked("a sale beyond stock, so that the export shows a negative stock");
    // The rows go in by SQL to build states side by side: two parties sharing a name, a deleted
    // party and product, a cancelled invoice, a cheque cleared by a receipt, and an unpaid expense
    // tied to nothing.
    exec(
        "INSERT INTO parties(id, name, active, created_at) VALUES (1, 'ب', 1, 0), (2, 'ب', 1, 0), (3, 'الف', 0, 0);"
        "INSERT INTO products(id, name, code, active, created_at) VALUES (1, 'چای', 'T', 0, 0), (2, 'قند', 'Q', 1, 0);"
        "INSERT INTO invoices(id, kind, number, party_id, at, items_amount, total_amount, status, cancelled_at, "
        "created_at) VALUES (1, 'sale', 1, NULL, 10, 5, 5, 'active', NULL, 0), "
        "(2, 'sale', 2, 1, 20, 7, 7, 'cancelled', 25, 0);"
        "INSERT INTO invoice_items(invoice_id, product_id, title, quantity, unit_price, total_amount, code) VALUES "
        "(1, 1, 'چای', 1000, 5, 5, 'T'), (2, 2, 'قند', 1000, 7, 7, 'Q');"
        "INSERT INTO stock_movements(product_id, quantity, kind, invoice_id, at) VALUES (1, -1000, 'sale', 1, 10);"
        "INSERT INTO cheques(id, kind, party_id, amount, due_at, number, status, settled_at, created_at) VALUES "
        "(1, 'received', 1, 50, 30, 'C1', 'cleared', 31, 0), (2, 'issued', NULL, 60, 40, 'C2', 'pending', NULL, 0);"
        "INSERT INTO transactions(kind, at, amount, account_id, party_id, invoice_id, cheque_id, paid, created_at) "
        "VALUES ('receipt', 10, 5, 1, NULL, 1, NULL, 1, 0), ('receipt', 31, 50, 2, 1, NULL, 1, 1, 0), "
        "('expense', 99, 8, NULL, NULL, NULL, NULL, 0, 0);");
    Json all = Json::parse(call("export_records"));
    std::vector<std::string> party_order;
    for (const Json& p : all["parties"])
        party_order.push_back(p["name"].get<std::string>() + (p["active"] ? "+" : "-"));
    // The deleted party comes last although its name sorts before the other two, so active rows
    // are placed ahead of deleted ones before names are compared.
    EXPECT_THAT(party_order, ElementsAre("ب+", "ب+", "الف-"));
    // The cancelled invoice of 7 adds nothing, so the balance is 0 - 50; counting the cheque as
    // well as its receipt would give -100.
    EXPECT_EQ(all["parties"][0]["balance"], -50);  // the cleared cheque counts through its receipt only
    EXPECT_EQ(
        all["products"][1].dump(),
        R"({"code":"T","name":"چای","unit":"عدد","salePrice":0,"buyPrice":0,"trackStock":true,"stock":-1000,"lowStock":0,"active":false})");
    // A cancelled invoice stays in the export with its amounts and its cancellation time, and its
    // line is still counted among the two below.
    EXPECT_EQ(
        all["invoices"][1].dump(),
        R"({"kind":"sale","number":2,"at":20,"party":"ب","itemsAmount":7,"discountAmount":0,"totalAmount":7,"paidAmount":0,"status":"cancelled","cancelledAt":25,"note":""})");
    EXPECT_EQ(all["invoices"][0]["party"], nullptr);
    EXPECT_EQ(all["invoiceLines"].size(), 2u);
    EXPECT_EQ(all["money"][0]["invoiceNumber"], 1);
    EXPECT_EQ(all["money"][1]["chequeNumber"], "C1");
    // References that are not set are written as null rather than left out, so each money row has
    // the same keys.
    EXPECT_EQ(
        all["money"][2].dump(),
        R"({"kind":"expense","at":99,"amount":8,"paid":false,"title":"","category":null,"account":null,"toAccount":null,"party":null,"invoiceKind":null,"invoiceNumber":null,"chequeNumber":null,"note":""})");
    // The cheque is inserted without an account; the name comes from account 2 of the receipt that
    // cleared it. The pending cheque has no such receipt and gets null.
    EXPECT_EQ(all["cheques"][0]["account"], "حساب بانکی");
    EXPECT_EQ(all["cheques"][1]["account"], nullptr);
    EXPECT_EQ(all["cheques"][1]["settledAt"], nullptr);
    EXPECT_EQ(
        all["stock"][0].dump(),
        R"({"at":10,"code":"T","product":"چای","unit":"عدد","kind":"sale","quantity":-1000,"invoiceNumber":1,"note":""})");
}

TEST_F(ExportTest, FilesAreCheckedBeforeAnyDialog) {
    struct Case {
        std::string format;
        std::vector<int> bytes;
        // Only the content message is compared as written here; "format" and the empty string both
        // stand for the message about an invalid format.
        std::string answer;
    };
    // Format names must match exactly: capitals and a trailing space are refused even with good
    // bytes. The other three names are accepted and fail on their bytes; "%PDF" without the dash
    // is one byte short of the start that later tests save successfully.
    const Case cases[] = {
        {"PDF", {'%', 'P', 'D', 'F', '-'}, "format"},
        {"pdf ", {'%', 'P', 'D', 'F', '-'}, ""},
        {"xlsx", {0x50, 0x4B, 0x05, 0x06}, "فایل خروجی سالم نیست"},
        {"jpg", {0xFF, 0xD8}, "فایل خروجی سالم نیست"},
        {"pdf", {'%', 'P', 'D', 'F'}, "فایل خروجی سالم نیست"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string answer = save("x", c.format, c.bytes);
        if (c.answer == "فایل خروجی سالم نیست") EXPECT_EQ(answer, "error: " + c.answer);
        else EXPECT_EQ(answer, "error: قالب خروجی نامعتبر است");
    }
    EXPECT_TRUE(dialog.requests.empty());
}

TEST_F(ExportTest, TheSizeLimitIsCheckedFirst) {
    std::string oversized = "{\"fileName\":\"x\",\"format\":\"nope\",\"data\":[";
    // The loop includes the limit itself, so it writes one byte more than is allowed: a limit of 3
    // would give 0,0,0,0. The format is invalid too, so the answer shows which check runs first.
    for (std::size_t i = 0; i <= MAX_EXPORT_FILE_BYTES; ++i) oversized += i == 0 ? "0" : ",0";
    oversized += "]}";
    EXPECT_EQ(call("save_export_file", oversized), "error: فایل خروجی بیش از اندازه بزرگ است");
    EXPECT_TRUE(dialog.requests.empty());
}

TEST(ExportNames, CleaningAndExtensions) {
    // Forbidden and control characters are dropped, not replaced, and a name with nothing left
    // becomes "invoice". The last case shows why trimming has to follow the cut at 80: 78 letters
    // and two spaces fill the 80, and those spaces must still go.
    const std::pair<std::string, std::string> names[] = {
        {"فاکتور 1403/05/12", "فاکتور 14030512"},
        {" . . .. ", "invoice"},
        {". x .", "x"},
        {"", "invoice"},
        {"a:b*c?d\"e<f>g|h\\i\tj\x7fk", "abcdefghijk"},
        {"..گزارش. ", "گزارش"},
        {std::string(90, 'a') + " tail", std::string(80, 'a')},
        {"  " + std::string(78, 'b') + "  . cut", std::string(78, 'b')},
    };
    for (const auto& [proposed, cleaned] : names) EXPECT_EQ(clean_export_file_name(proposed), cleaned) << proposed;

    // A matching extension is recognised whatever its case and kept as typed. A different one is
    // treated as part of the name, so .txt gains .xlsx instead of being replaced.
    EXPECT_EQ(with_export_extension("/d/report.XLSX", "xlsx"), "/d/report.XLSX");
    EXPECT_EQ(with_export_extension("/d/report.txt", "xlsx"), "/d/report.txt.xlsx");
    EXPECT_EQ(with_export_extension("/d/report", "xlsx"), "/d/report.xlsx");
    EXPECT_EQ(with_export_extension("/d/report.pdf", "pdf"), "/d/report.pdf");
}

TEST_F(ExportTest, SavingThroughTheDialog) {
    const std::vector<int> pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '4'};
    EXPECT_EQ(save("فاکتور: 12", "pdf", pdf), "null");  // cancelled
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].suggested_name, "فاکتور 12.pdf");
    EXPECT_EQ(dialog.requests[0].window, "main");
    ASSERT_EQ(dialog.requests[0].filters.size(), 1u);
    EXPECT_EQ(dialog.requests[0].filters[0].name, "PDF");
    EXPECT_THAT(dialog.requests[0].filters[0].extensions, ElementsAre("pdf"));

    auto folder = temp.path() / "out";
    std::filesystem::create_directories(folder);
    dialog.answer = std::optional<std::filesystem::path>(folder / "report");
    // The answer is the path really written, with the extension added, not the one the dialog
    // returned.
    EXPECT_EQ(save("x", "pdf", pdf), Json((folder / "report.pdf").string()).dump());
    EXPECT_EQ(testing::read_file(folder / "report.pdf"), "%PDF-1.4");

    // The dialog confirmed replacing the path it was given.
    dialog.answer = std::optional<std::filesystem::path>(folder / "report.pdf");
    EXPECT_EQ(save("x", "pdf", {'%', 'P', 'D', 'F', '-', '2'}), Json((folder / "report.pdf").string()).dump());
    EXPECT_EQ(testing::read_file(folder / "report.pdf"), "%PDF-2");

    // A name the extension rule made was never shown to the user: its file stays.
    dialog.answer = std::optional<std::filesystem::path>(folder / "report");
    // The dialog showed "report", but the file to write is report.pdf, which exists from the step
    // before. Replacing it would destroy a file the user was not asked about.
    EXPECT_EQ(save("x", "pdf", pdf), "error: ذخیره فایل ناموفق بود: File exists");
    EXPECT_EQ(testing::read_file(folder / "report.pdf"), "%PDF-2");

    // The parent folder does not exist, and saving reports that instead of creating it.
    dialog.answer = std::optional<std::filesystem::path>(folder / "missing" / "a.pdf");
    EXPECT_EQ(save("x", "pdf", pdf), "error: ذخیره فایل ناموفق بود: No such file or directory");
    // Counted after two successful saves and two failed ones. Only names beginning with a dot are
    // found, so this check depends on how temporary files are named.
    std::size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        leftovers += entry.path().filename().string().starts_with(".") ? 1 : 0;
    EXPECT_EQ(leftovers, 0u);  // no temporary file stays behind
}

TEST_F(ExportTest, ANewFileTakesTheUsualModeAndAReplacedFileKeepsItsOwn) {
    struct Case {
        mode_t umask;
        std::optional<mode_t> existing;  // the mode of a file the save replaces
        mode_t expected;
    };
    // A new file gets 0666 without the umask bits: 022 gives 0644, 077 gives 0600, 002 gives 0664.
    // A replaced file keeps its mode even where the umask would give another, as with 0644 under
    // 077.
    const Case cases[] = {
        {022, std::nullopt, 0644}, {077, std::nullopt, 0600}, {002, std::nullopt, 0664},
        {022, 0600, 0600},         {077, 0644, 0644},         {022, 0640, 0640},
    };
    // The umask belongs to the whole process, so the old value is kept and put back at the end for
    // the tests that follow.
    const mode_t before = ::umask(022);
    const auto folder = temp.path() / "modes";
    std::filesystem::create_directories(folder);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "umask " << std::oct << c.umask << " existing " << (c.existing ? *c.existing : 0));
        const auto path = folder / ("report-" + std::to_string(++number) + ".pdf");
        if (c.existing) {
            std::ofstream(path) << "old";
            // The mode is set explicitly because the stream creates the file under whatever umask
            // the previous case left.
            std::filesystem::permissions(path, static_cast<std::filesystem::perms>(*c.existing));
        }
        ::umask(c.umask);
        dialog.answer = std::optional<std::filesystem::path>(path);
        EXPECT_EQ(save("x", "pdf", {'%', 'P', 'D', 'F', '-'}), Json(path.string()).dump());
        struct stat written{};
        ASSERT_EQ(::stat(path.c_str(), &written), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(written.st_mode & 07777, c.expected) << std::oct << (written.st_mode & 07777);
    }
    // A name the extension rule made is a new file too.
    ::umask(077);
    dialog.answer = std::optional<std::filesystem::path>(folder / "plain");
    EXPECT_EQ(save("x", "pdf", {'%', 'P', 'D', 'F', '-'}), Json((folder / "plain.pdf").string()).dump());
    struct stat added{};
    ASSERT_EQ(::stat((folder / "plain.pdf").c_str(), &added), 0);
    EXPECT_EQ(added.st_mode & 07777, 0600u);
    ::umask(before);
}

}  // namespace
}  // namespace velmora

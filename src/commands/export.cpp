// export_records (every record of the active file, written straight to JSON) and
// save_export_file (a file the pages built, saved where the user chooses).
#include "commands/export.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/json_writer.hpp"
#include "commands/rows.hpp"
#include "common/text.hpp"
#include "database/database.hpp"
#include "ledger/ledger.hpp"

namespace velmora {

namespace {

// One part of the export: `name` becomes its key in the JSON object, and `columns` names the
// results of `sql` in the order they are selected, so the two must be changed together.
struct Section {
    const char* name;
    std::string sql;
    std::vector<Column> columns;
};

// Built on the first call and shared from then on; the language makes that first construction safe
// when several exports start at once on different threads.
const std::vector<Section>& sections() {
    // The {} places take the ledger's own balance and stock expressions, so the export carries the
    // figures those expressions define. Each must stay at the position of its column, as the
    // fourth selected value of an account is "balance". In the ordering, active rows come first,
    // and a.kind='bank' gives 1 for banks, which puts them after the other accounts. An invoice
    // without transactions has a NULL sum, which COALESCE turns into 0 because "paidAmount" is not
    // an optional column.
    static const std::vector<Section> list = {
        {"accounts",
         fmt::format("SELECT a.name, a.kind, a.opening_balance, {}, a.note, a.active FROM accounts a "
                     "ORDER BY a.active DESC, a.kind='bank', a.id",
                     ledger::ACCOUNT_BALANCE_SQL),
         {{"name", Col::Text},
          {"kind", Col::Text},
          {"openingBalance", Col::Int},
          {"balance", Col::Int},
          {"note", Col::Text},
          {"active", Col::Bool}}},
        {"parties",
         fmt::format("SELECT p.name, p.kind, p.phone, p.address, p.opening_balance, {}, p.note, p.active "
                     "FROM parties p ORDER BY p.active DESC, p.name, p.id",
                     ledger::PARTY_BALANCE_SQL),
         {{"name", Col::Text},
          {"kind", Col::Text},
          {"phone", Col::Text},
          {"address", Col::Text},
          {"openingBalance", Col::Int},
          {"balance", Col::Int},
          {"note", Col::Text},
          {"active", Col::Bool}}},
        {"products",
         fmt::format("SELECT pr.code, pr.name, pr.unit, pr.sale_price, pr.buy_price, pr.track_stock, {}, "
                     "pr.low_stock, pr.active FROM products pr ORDER BY pr.active DESC, pr.name, pr.id",
                     ledger::PRODUCT_STOCK_SQL),
         {{"code", Col::Text},
          {"name", Col::Text},
          {"unit", Col::Text},
          {"salePrice", Col::Int},
          {"buyPrice", Col::Int},
          {"trackStock", Col::Bool},
          {"stock", Col::Int},
          {"lowStock", Col::Int},
          {"active", Col::Bool}}},
        {"invoices",
         "SELECT i.kind, i.number, i.at, p.name, i.items_amount, i.discount_amount, i.total_amount, "
         "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.invoice_id=i.id), 0), i.status, i.cancelled_at, "
         "i.note FROM invoices i LEFT JOIN parties p ON p.id=i.party_id ORDER BY i.at, i.id",
         {{"kind", Col::Text},
          {"number", Col::Int},
          {"at", Col::Int},
          {"party", Col::OptText},
          {"itemsAmount", Col::Int},
          {"discountAmount", Col::Int},
          {"totalAmount", Col::Int},
          {"paidAmount", Col::Int},
          {"status", Col::Text},
          {"cancelledAt", Col::OptInt},
          {"note", Col::Text}}},
        {"invoiceLines",
         "SELECT i.kind, i.number, i.at, i.status, p.name, x.code, x.title, x.quantity, x.unit, x.unit_price, "
         "x.total_amount, x.unit_cost FROM invoice_items x JOIN invoices i ON i.id=x.invoice_id LEFT JOIN parties p "
         "ON p.id=i.party_id ORDER BY i.at, i.id, x.id",
         {{"kind", Col::Text},
          {"number", Col::Int},
          {"at", Col::Int},
          {"status", Col::Text},
          {"party", Col::OptText},
          {"code", Col::Text},
          {"title", Col::Text},
          {"quantity", Col::Int},
          {"unit", Col::Text},
          {"unitPrice", Col::Int},
          {"totalAmount", Col::Int},
          {"unitCost", Col::Int}}},
        {"money",
         "SELECT t.kind, t.at, t.amount, t.paid, t.title, c.name, a.name, b.name, p.name, i.kind, i.number, q.number, "
         "t.note FROM transactions t LEFT JOIN categories c ON c.id=t.category_id LEFT JOIN accounts a ON "
         "a.id=t.account_id LEFT JOIN accounts b ON b.id=t.to_account_id LEFT JOIN parties p ON p.id=t.party_id "
         "LEFT JOIN invoices i ON i.id=t.invoice_id LEFT JOIN cheques q ON q.id=t.cheque_id ORDER BY t.at, t.id",
         {{"kind", Col::Text},
          {"at", Col::Int},
          {"amount", Col::Int},
          {"paid", Col::Bool},
          {"title", Col::Text},
          {"category", Col::OptText},
          {"account", Col::OptText},
          {"toAccount", Col::OptText},
          {"party", Col::OptText},
          {"invoiceKind", Col::OptText},
          {"invoiceNumber", Col::OptInt},
          {"chequeNumber", Col::OptText},
          {"note", Col::Text}}},
        {"cheques",
         "SELECT q.kind, q.number, q.bank, p.name, c.name, q.amount, q.due_at, q.status, q.settled_at, (SELECT a.name "
         "FROM transactions t JOIN accounts a ON a.id=t.account_id WHERE t.cheque_id=q.id), q.note FROM cheques q "
         "LEFT JOIN parties p ON p.id=q.party_id LEFT JOIN categories c ON c.id=q.category_id ORDER BY q.due_at, q.id",
         {{"kind", Col::Text},
          {"number", Col::Text},
          {"bank", Col::Text},
          {"party", Col::OptText},
          {"category", Col::OptText},
          {"amount", Col::Int},
          {"dueAt", Col::Int},
          {"status", Col::Text},
          {"settledAt", Col::OptInt},
          {"account", Col::OptText},
          {"note", Col::Text}}},
        {"stock",
         "SELECT m.at, pr.code, pr.name, pr.unit, m.kind, m.quantity, i.number, m.note FROM stock_movements m JOIN "
         "products pr ON pr.id=m.product_id LEFT JOIN invoices i ON i.id=m.invoice_id ORDER BY m.at, m.id",
         {{"at", Col::Int},
          {"code", Col::Text},
          {"product", Col::Text},
          {"unit", Col::Text},
          {"kind", Col::Text},
          {"quantity", Col::Int},
          {"invoiceNumber", Col::OptInt},
          {"note", Col::Text}}},
    };
    return list;
}

Status write_section(db::Connection& connection, const Section& section, JsonWriter& out) {
    // Preparing comes before the key is written, so a statement that cannot be prepared leaves no
    // key without a value in the output.
    VTRY(db::Statement stmt, connection.prepare(section.sql));
    out.key(section.name);
    return write_rows(stmt, section.columns, out);
}

Answer export_records(Call& call) {
    VTRY(Database database, call.database());
    VTRY(db::Connection connection, open_active(database));
    // One read transaction: the eight sections show one moment of the books.
    auto all = [&]() -> Result<std::string> {
        // The work sits in a lambda so that a failure at any step below returns to one place,
        // where the export's own sentence is put in front of it.
        db::Transaction snapshot(connection);
        VCHECK(snapshot.begin());
        JsonWriter out;
        out.begin_object();
        // The keys appear in the order of the list. A failing section ends the export, and what
        // was written so far is dropped with the writer, so no partial document reaches the page.
        for (const Section& section : sections()) VCHECK(write_section(connection, section, out));
        out.end_object();
        VCHECK(snapshot.commit());
        return out.take();
    }();
    if (!all) return fail(format_error_text("خواندن اطلاعات برای خروجی اکسل ناموفق بود", all.error()));
    return Reply::json_text(std::move(*all));
}

// A file type the pages may save. `name` is both the value expected in the "format" argument and
// the extension of the saved file; `magic` holds the bytes its content must begin with, and
// `filter` is the label shown in the dialog.
struct Format {
    std::string_view name;
    std::string_view magic;
    std::string_view filter;
};

constexpr Format kFormats[] = {
    {"xlsx", std::string_view("\x50\x4B\x03\x04", 4), "فایل اکسل"},
    {"pdf", "%PDF-", "PDF"},
    {"jpg", "\xFF\xD8\xFF", "تصویر JPG"},
};

// Size, format and leading bytes are all checked before the dialog opens, so the user is never
// asked to choose a place for data that would then be refused.
Answer save_export_file(Call& call) {
    VTRY(std::string file_name, call.args.text("fileName"));
    VTRY(std::string format_name, call.args.text("format"));
    // This takes the bytes out of the arguments when they came as a binary value, so the key
    // cannot be read a second time.
    VTRY(std::vector<std::uint8_t> data, call.args.bytes("data"));
    // A file of exactly the limit is still accepted.
    if (data.size() > MAX_EXPORT_FILE_BYTES) return fail(std::string(EXPORT_TOO_LARGE_TEXT));
    const Format* format = nullptr;
    // The match is exact and case-sensitive: "PDF" is refused. At most one entry can match, as the
    // names differ.
    for (const Format& f : kFormats)
        if (f.name == format_name) format = &f;
    if (format == nullptr) return fail("قالب خروجی نامعتبر است");
    // The length is compared first so that memcmp never reads past the data: three bytes sent as
    // "pdf" fail here, since its mark is five bytes long.
    if (data.size() < format->magic.size() || std::memcmp(data.data(), format->magic.data(), format->magic.size()) != 0)
        return fail("فایل خروجی سالم نیست");

    if (call.host() == nullptr) return fail("no desktop to show a dialog on");
    SaveDialogRequest request;
    request.window = call.window();
    // The page's name is only a proposal and is cleaned first: "../a" with format "pdf" loses its
    // slash, then its leading dots, and is offered as "a.pdf".
    request.suggested_name = clean_export_file_name(file_name) + "." + std::string(format->name);
    request.filters.push_back({std::string(format->filter), {std::string(format->name)}});
    // This waits for as long as the dialog is open, which is why the command runs apart from the
    // scheduler's threads.
    VTRY(std::optional<std::filesystem::path> chosen, call.host()->ask_save_path(request));
    // Cancelling is not a failure: the page gets null and nothing is written.
    if (!chosen) return Reply::null();
    if (chosen->empty() || !chosen->has_filename()) return fail("مسیر انتخابشده قابل استفاده نیست");

    // With "xlsx", a chosen "a.xlsx" stays as it is and may replace an existing file, while "a"
    // becomes "a.xlsx" and is refused if that name is taken.
    std::filesystem::path target = with_export_extension(*chosen, format->name);
    // The dialog asked before replacing the file it was given; a name we changed
    // was never shown, so a file under it is left alone.
    VCHECK(write_file_atomically(target, data, target == *chosen));
    // The answer is the path really written, which can be longer than the one chosen by the added
    // extension.
    return Reply::json(target.string());
}

}  // namespace

// Turns a proposed name into one usable as a single file name: walks it one UTF-8 character at a
// time, drops control characters and path or wildcard signs, then strips the ends. The result is
// never empty and has no extension added.
std::string clean_export_file_name(std::string_view proposed) {
    std::string kept;
    // Counts kept characters, not bytes, so a two-byte Persian letter uses one of the 80 places
    // and a dropped character uses none.
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < proposed.size() && count < 80;) {
        unsigned char lead = static_cast<unsigned char>(proposed[pos]);
        // The high bits of the first byte tell the length of the character: 0xD9 shifted right by
        // 5 is 6, so two bytes. A byte that can start no character is taken alone, which keeps the
        // loop moving on malformed text.
        std::size_t len = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 1;
        // A character cut off at the end of the text is shortened to what is left, so `pos` stops
        // exactly at the end and piece[1] exists whenever `len` is 2.
        len = std::min(len, proposed.size() - pos);
        std::string_view piece = proposed.substr(pos, len);
        pos += len;
        char32_t cp = lead;
        // Only two-byte characters need decoding, because the controls from 0x80 to 0x9F are
        // written in two bytes: C2 85 gives 0x85 and is dropped. For longer ones `cp` remains the
        // first byte, at least 0xE0, which is outside both control ranges.
        if (len == 2) cp = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(piece[1]) & 0x3F);
        bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        bool forbidden =
            len == 1 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(lead)) != std::string_view::npos;
        if (control || forbidden) continue;
        kept.append(piece);
        ++count;
    }
    // White space and dots come off both ends, however they are mixed, so a name of
    // dots and spaces alone is empty.
    std::string name = trim(kept);
    // Removing dots can uncover spaces and the reverse, so this repeats until a round changes
    // nothing. ". a ." loses its dots and then its spaces in the first round and becomes "a"; the
    // second round leaves it alone and ends the loop. A name of dots alone becomes empty, which
    // also ends it.
    for (;;) {
        std::size_t first = name.find_first_not_of('.');
        std::size_t last = name.find_last_not_of('.');
        std::string stripped = first == std::string::npos ? std::string() : trim(name.substr(first, last - first + 1));
        if (stripped == name) break;
        name = std::move(stripped);
    }
    return name.empty() ? std::string("invoice") : name;
}

// Appends the extension unless the chosen name already ends in it, whatever the case of its ASCII
// letters. An ending is never replaced, as it may be part of the name: "sales 1.2" becomes "sales
// 1.2.pdf", and "photo.jpeg" saved as "jpg" becomes "photo.jpeg.jpg".
std::filesystem::path with_export_extension(const std::filesystem::path& chosen, std::string_view extension) {
    std::string current = chosen.extension().string();  // with its dot
    if (current.size() == extension.size() + 1 && valid_utf8(current)) {
        bool same = true;
        // Only the chosen name is lowered, so `extension` must be passed in lower case, as the
        // names in kFormats are.
        for (std::size_t i = 0; i < extension.size(); ++i) {
            char c = current[i + 1];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = same && c == extension[i];
        }
        if (same) return chosen;
    }
    return std::filesystem::path(chosen.string() + "." + std::string(extension));
}

namespace {

// The process's file-creation mask, read without changing it (umask() can only be
// read by setting it, which would race with files created on other threads).
mode_t current_umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        // The value is octal text, hence %o: "0022" is read as 022. Reading stops at the first
        // line that matches.
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    // Used when the status file cannot be opened or has no such line; a new file then gets 0644.
    return 022;
}

// The mode the written file gets: that of the file it replaces, else the user's
// usual mode for a new file (0666 less the umask).
mode_t mode_for(const std::filesystem::path& target, bool replace) {
    struct stat existing{};
    // The mask keeps the permission bits and leaves out the file type. If the file to be replaced
    // has vanished or is not a regular file, the new-file mode below applies.
    if (replace && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    return 0666 & ~current_umask();
}

}  // namespace

// Writes the data to a temporary file beside the target, flushes it to disk and then moves it to
// its name, so the target is at no time half written. With `replace` false an existing file makes
// the call fail. The error paths after the temporary file is created try to remove it.
Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, bool replace) {
    constexpr std::string_view kFailed = "ذخیره فایل ناموفق بود";
    auto os_error = [&](int code) { return fail(format_error_text(kFailed, std::generic_category().message(code))); };
    // The temporary file must share the target's folder because a rename cannot cross file
    // systems. A bare name such as "a.pdf" has an empty parent, which stands for the current
    // folder.
    std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string temp = (folder / ("." + target.filename().string() + ".velmora-XXXXXX")).string();
    // mkstemp overwrites the six X in place, so from here on `temp` holds the real name that the
    // later unlink and rename need.
    int fd = mkstemp(temp.data());
    if (fd < 0) return os_error(errno);
    // The error code is passed in rather than read inside, because close and unlink can overwrite
    // errno before the text is made.
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return os_error(code);
    };
    // One write may take only part of the data: if 4096 of 10000 bytes are accepted, the next
    // round goes on at offset 4096. Empty data skips the loop and yields an empty file.
    for (std::size_t done = 0; done < data.size();) {
        ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            // A signal arrived before anything was written; the same piece is simply tried again.
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(written);
    }
    // The temporary file is private (0600) while it is written; it takes its mode
    // only once it is whole.
    if (::fchmod(fd, mode_for(target, replace)) != 0 || ::fsync(fd) != 0) return abandon(errno);
    // Closing can still report a failed write, so its result counts. `abandon` is not used here,
    // as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    // RENAME_NOREPLACE makes the check for an existing file and the move one step in the kernel,
    // so a file created under that name in the meantime is not overwritten; the call fails
    // instead.
    int moved = replace ? ::rename(temp.c_str(), target.c_str())
                        : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    return {};
}

// save_export_file keeps the default `Runs::on_workers`, which it needs: the dialog is carried out
// on the main thread, and the handler must wait for it from another one.
std::vector<CommandSpec> export_commands() {
    return {
        {"export_records", export_records, Access::read},
        // Writes the user's file, never the shop's; its dialog may stay open for long.
        {"save_export_file", save_export_file, Access::none},
    };
}

}  // namespace velmora

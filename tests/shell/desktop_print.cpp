// window.print() in the program's main window. The shell runs as the program runs it
// (the compiled-in main-window configuration, the same plugins' page scripts, the
// same policy handlers) with a page of its own laid out like the invoice viewer's:
// a hidden #print-sheet filled with one JPEG picture per A4 page, drawn on canvases
// with Persian text, under the program's own print style sheet (the @media print
// block of web/src/app.css). The page clears the sheet as soon as print() returns.
// Two rounds:
//   1. the host owns the web view's print request and prints it, without a dialog,
//      to a PDF file; pdfinfo, pdfimages and pdftotext read the file back: two A4
//      pages, one picture on each, none of the page's other text;
//   2. the host leaves the request to the web view: GTK's print dialog must open on
//      the main window; it is cancelled and the page goes on.
// Run under a display and session bus of its own (with-desktop.sh); prints one line
// per check and exits 0 when all passed.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/json.hpp"
#include "desktop_check.hpp"
#include "shell/shell.hpp"

namespace {

using namespace velmora;
using namespace velmora::shell;

constexpr guint kTimeoutSeconds = 90;  // the whole run, on a busy machine

// A4 in PostScript points, and the slack allowed for rounding.
constexpr double kA4Width = 595.276, kA4Height = 841.89, kPointSlack = 1.5;

// The page around the print style sheet; @STYLE@ takes the @media print block.
constexpr const char* kPage = R"html(<!doctype html>
<html lang="fa" dir="rtl">
<head><meta charset="utf-8"><title>invoice</title>
<style>
#print-sheet { display: none; }
@STYLE@
</style>
</head>
<body>
<main><h1>نمای فاکتور</h1><p>متن صفحه برنامه</p></main>
<div id="print-sheet"></div>
<script>
const send = (cmd, args) => window.__velmoraIpc(cmd, args);
const sheet = document.getElementById('print-sheet');
// One A4 page at 96 dpi, as the invoice viewer draws it.
const drawPage = (number, count) => {
  const canvas = document.createElement('canvas');
  canvas.width = 794;
  canvas.height = 1123;
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = '#1d4ed8';
  g.lineWidth = 4;
  g.strokeRect(24, 24, canvas.width - 48, canvas.height - 48);
  g.direction = 'rtl';
  g.textAlign = 'right';
  g.fillStyle = '#111111';
  g.font = 'bold 40px sans-serif';
  g.fillText('فاکتور فروش شماره ۱۲۳', canvas.width - 60, 110);
  g.font = '26px sans-serif';
  g.fillText('صفحه ' + number + ' از ' + count, canvas.width - 60, 170);
  return canvas.toDataURL('image/jpeg', 0.92);
};
const pages = [drawPage(1, 2), drawPage(2, 2)];
window.printInvoice = async () => {
  const pictures = pages.map((source) => {
    const picture = new Image();
    picture.alt = '';
    picture.src = source;
    return picture;
  });
  sheet.replaceChildren(...pictures);
  await Promise.all(pictures.map((picture) => picture.decode()));
  window.print();
  sheet.replaceChildren();
  send('printed', {});
};
send('page-ready', { pages: pages.length, jpeg: pages.every((page) => page.startsWith('data:image/jpeg;')) });
</script>
</body>
</html>
)html";

enum class Round { to_pdf, dialog, done };

struct Run {
    Shell* shell = nullptr;
    GtkWindow* main_window = nullptr;
    WebKitWebView* view = nullptr;
    std::filesystem::path pdf;
    Round round = Round::to_pdf;
    int print_requests = 0;
    int dialogs_seen = 0;
    bool pdf_finished = false, page_returned = false;
    std::string print_error;
    check::Tally tally;
};

Run run;

void check(const std::string& name, bool ok) { run.tally.check(name, ok); }

void finish() {
    if (run.round == Round::done) return;
    run.round = Round::done;
    run.shell->exit(run.tally.report());
}

void print_invoice() { run.shell->evaluate_script("main", "printInvoice()"); }

// The standard output of a poppler tool, or nothing when it could not run or failed.
std::optional<std::string> read_tool(std::vector<std::string> arguments) {
    std::vector<gchar*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean spawned =
        g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
    std::optional<std::string> text;
    if (!spawned) {
        std::printf("     %s: %s\n", arguments[0].c_str(), error != nullptr ? error->message : "cannot run");
        g_clear_error(&error);
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        std::printf("     %s failed: %s\n", arguments[0].c_str(), err != nullptr ? err : "");
    } else {
        text = out != nullptr ? out : "";
    }
    g_free(out);
    g_free(err);
    return text;
}

// The PDF as poppler reads it: its page count and each page's size, the pages its
// pictures stand on, and its text.
void check_pdf() {
    const std::string file = run.pdf.string();
    check("the PDF file was written", std::filesystem::exists(run.pdf) && std::filesystem::file_size(run.pdf) > 0);

    auto info = read_tool({"pdfinfo", "-f", "1", "-l", "100", file});
    int pages = -1;
    std::vector<std::pair<double, double>> sizes;
    if (info) {
        std::istringstream lines(*info);
        for (std::string line; std::getline(lines, line);) {
            int number = 0;
            double width = 0, height = 0;
            if (line.starts_with("Pages:")) pages = std::atoi(line.c_str() + 6);
            else if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &number, &width, &height) == 3)
                sizes.emplace_back(width, height);
        }
    }
    check(fmt::format("the PDF has two pages (pdfinfo: {})", pages), pages == 2);
    bool a4 = !sizes.empty();
    for (const auto& [width, height] : sizes) {
        std::printf("     page size %.3f x %.3f pts\n", width, height);
        a4 = a4 && std::fabs(width - kA4Width) <= kPointSlack && std::fabs(height - kA4Height) <= kPointSlack;
    }
    check("every page is A4 portrait (595 x 842 pts)", a4);

    // pdfimages -list: two header lines, then one row per picture, its page first.
    auto images = read_tool({"pdfimages", "-list", file});
    std::vector<int> picture_pages;
    if (images) {
        std::istringstream lines(*images);
        std::string line;
        for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
        }
        while (std::getline(lines, line)) {
            int page = 0;
            if (std::sscanf(line.c_str(), "%d", &page) == 1) picture_pages.push_back(page);
        }
    }
    check(fmt::format("one picture on each page (pictures on pages [{}])", fmt::join(picture_pages, ", ")),
          picture_pages == std::vector<int>{1, 2});

    // The pictures carry the invoice; the page's own text is hidden in print.
    auto text = read_tool({"pdftotext", "-enc", "UTF-8", file, "-"});
    std::string letters;
    if (text)
        for (char c : *text)
            if (!g_ascii_isspace(c) && c != '\f') letters.push_back(c);
    check(fmt::format("nothing but the print sheet is printed (text: \"{}\")", letters), text && letters.empty());
}

void next_round_when_printed() {
    if (run.round != Round::to_pdf || !run.pdf_finished || !run.page_returned) return;
    run.round = Round::dialog;
    print_invoice();
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
    run.print_error = error != nullptr ? error->message : "unknown error";
}

void on_print_finished(WebKitPrintOperation* operation, gpointer) {
    g_signal_handlers_disconnect_by_data(operation, &run);
    g_object_unref(operation);
    if (run.round != Round::to_pdf) return;
    check(fmt::format("printing to the file succeeded{}", run.print_error.empty() ? "" : ": " + run.print_error),
          run.print_error.empty());
    check_pdf();
    run.pdf_finished = true;
    next_round_when_printed();
}

// To a PDF file, A4 portrait without margins, no dialog.
void print_to_pdf(WebKitPrintOperation* operation) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gchar* uri = g_filename_to_uri(run.pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The name GTK's file backend gives its printer, in the running language.
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));

    GtkPageSetup* page = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(page, a4);
    gtk_paper_size_free(a4);
    gtk_page_setup_set_orientation(page, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(page, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(page, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(page, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(page, 0, GTK_UNIT_MM);

    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, page);
    g_object_unref(settings);
    g_object_unref(page);

    g_object_ref(operation);  // until it has finished
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), &run);
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), &run);
    webkit_print_operation_print(operation);
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
    ++run.print_requests;
    const std::string round = fmt::format("print request {}: ", run.print_requests);
    check(round + "comes from the main window's web view", view == run.view);
    if (run.round == Round::to_pdf) {
        print_to_pdf(operation);
        return TRUE;
    }
    // Left to the web view: its own handler runs after this one returns.
    return FALSE;
}

bool is_print_dialog(GtkWidget* widget) {
    const GType type = g_type_from_name("GtkPrintUnixDialog");
    return type != 0 && g_type_is_a(G_OBJECT_TYPE(widget), type);
}

// The web view's print dialog is on screen: it must be the only one, on the main
// window, and modal; then it is cancelled as the user would.
gboolean inspect_print_dialog(gpointer) {
    GtkWidget* found = nullptr;
    int open = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (is_print_dialog(widget) && gtk_widget_get_visible(widget)) {
            found = widget;
            ++open;
        }
    }
    g_list_free(toplevels);
    check("the GTK print dialog opened, once", open == 1);
    if (found == nullptr) {
        finish();
        return G_SOURCE_REMOVE;
    }
    check("the dialog belongs to the main window", gtk_window_get_transient_for(GTK_WINDOW(found)) == run.main_window);
    check("the dialog is modal", gtk_window_get_modal(GTK_WINDOW(found)) != FALSE);
    gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

// Every widget mapped on screen passes here; a print dialog is inspected once its
// mapping is over.
gboolean on_widget_mapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count == 0 || run.round != Round::dialog) return TRUE;
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!gtk_widget_is_toplevel(widget) || !is_print_dialog(widget)) return TRUE;
    if (run.dialogs_seen++ == 0) g_idle_add(inspect_print_dialog, nullptr);
    return TRUE;
}

bool on_command(CommandMessage message) {
    Json args = Json::object();
    if (auto parsed = parse_json_arguments(message.arguments); parsed && parsed->is_object()) args = *parsed;
    message.respond(Reply::null());
    if (run.round == Round::done) return true;
    if (message.name == "page-ready") {
        check("page loaded in the main window", message.window == "main");
        check("two JPEG pages drawn", args.value("pages", 0) == 2 && args.value("jpeg", false));
        print_invoice();
    } else if (message.name == "printed" && run.round == Round::to_pdf) {
        check("window.print() reached the host", run.print_requests == 1);
        if (run.print_requests == 0) {  // no print is on its way
            finish();
            return true;
        }
        run.page_returned = true;
        next_round_when_printed();
    } else if (message.name == "printed" && run.round == Round::dialog) {
        check("window.print() reached the host again", run.print_requests == 2);
        check("window.print() returned once the dialog was cancelled", run.dialogs_seen == 1);
        finish();
    }
    return true;
}

Status setup(Shell& shell) {
    run.shell = &shell;
    shell.show_window("main");
    // The main window is the only one, its web view its only child.
    int views = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_IS_WINDOW(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) continue;
        ++views;
        run.main_window = GTK_WINDOW(item->data);
        run.view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    if (views != 1) return fail(fmt::format("expected the main window's web view alone, found {}", views));
    g_signal_connect(run.view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_widget_mapped, nullptr, nullptr);
    g_timeout_add_seconds(
        kTimeoutSeconds,
        +[](gpointer) -> gboolean {
            check(fmt::format("finished within {} s (print requests: {}, PDF finished: {}, dialogs: {})",
                              kTimeoutSeconds, run.print_requests, run.pdf_finished, run.dialogs_seen),
                  false);
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
}

// The program's print style sheet: the @media print block of its global CSS.
Result<std::string> print_style_sheet() {
    std::ifstream in(VELMORA_APP_CSS, std::ios::binary);
    const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t start = css.find("@media print");
    if (start == std::string::npos) return fail(std::string("no @media print block in " VELMORA_APP_CSS));
    int depth = 0;
    for (std::size_t at = css.find('{', start); at != std::string::npos && at < css.size(); ++at) {
        if (css[at] == '{') ++depth;
        else if (css[at] == '}' && --depth == 0) return css.substr(start, at + 1 - start);
    }
    return fail(std::string("the @media print block of " VELMORA_APP_CSS " is not closed"));
}

}  // namespace

int main() {
    auto folder = check::WorkFolder::make("velmora-print-XXXXXX");
    if (!folder) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::filesystem::path& work = folder->path();
    run.pdf = work / "out.pdf";

    auto style = print_style_sheet();
    if (!style) {
        std::fprintf(stderr, "%s\n", style.error().c_str());
        return 1;
    }
    std::string page(kPage);
    page.replace(page.find("@STYLE@"), 7, *style);
    return check::run_main_window(page, on_command, setup, run.tally);
}

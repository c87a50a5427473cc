// A file's bytes from a page in the program's main window to save_export_file, as the
// pages' bridge sends them (web/src/lib/api/bridge.ts): requests on the program's own
// scheme, the bytes as their bodies in parts of 1 MiB, the other arguments with the
// last. The shell runs as the program runs it, with the real command table and
// GTK's own save dialog, which this check answers. In order:
//   1. a small PDF: the dialog opens on the main window with the cleaned name and
//      the PDF filter, and the file written is the page's bytes;
//   2. a JPG of exactly 64 MiB is saved whole;
//   3. one byte more is refused with the command's text, and no dialog opens;
//   4. a call whose second part never came is refused: no dialog, nothing written;
//   5. arguments that are not percent-encoded JSON are refused the same way;
//   6. a cancelled dialog answers null and writes nothing.
// Run under a display and session bus of its own (with-desktop.sh); prints one line
// per check and exits 0 when all passed.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "commands/export.hpp"
#include "commands/json.hpp"
#include "desktop_check.hpp"
#include "shell/command_table.hpp"
#include "shell/shell.hpp"

namespace {

using namespace velmora;
using namespace velmora::shell;

constexpr guint kTimeoutSeconds = 150;  // the whole run, on a busy machine

// The page's bytes: byte i of a file, after its format's leading bytes.
std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 31 + (i >> 12)) & 0xFF); }

constexpr const char* kPage = R"html(<!doctype html>
<html lang="fa" dir="rtl">
<head><meta charset="utf-8"><title>export</title></head>
<body>
<p>خروجی</p>
<script>
const report = (cmd, args) => window.__velmoraIpc(cmd, args);
const PART = 1024 * 1024;
const MiB64 = 64 * 1024 * 1024;

function file(size, lead) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >>> 12)) & 0xff;
  bytes.set(lead);
  return bytes;
}
const PDF = [0x25, 0x50, 0x44, 0x46, 0x2d];
const JPG = [0xff, 0xd8, 0xff];

// As the bridge sends a call with bytes; `skip` leaves out that part, `encoded`
// replaces the arguments' header. The answer: { ok, value } or { ok: false, error }.
async function send(args, bytes, { skip = -1, encoded } = {}) {
  const upload = Math.random().toString(16).slice(2);
  for (let offset = 0, k = 0; ; k++) {
    const end = Math.min(bytes.length, offset + PART);
    const last = end === bytes.length;
    if (k !== skip) {
      const headers = {
        'content-type': 'application/octet-stream',
        'velmora-bytes': `key=data; upload=${upload}; offset=${offset}; total=${bytes.length}`
      };
      if (last) headers['velmora-arguments'] = encoded ?? encodeURIComponent(JSON.stringify(args));
      const response = await fetch('/ipc/save_export_file', { method: 'POST', headers, body: bytes.subarray(offset, end) });
      const text = await response.text();
      if (last || !response.ok) return response.ok ? { ok: true, value: JSON.parse(text) } : { ok: false, error: text };
    }
    offset = end;
  }
}

async function run() {
  const steps = [
    ['small pdf', () => send({ fileName: 'فاکتور: 12', format: 'pdf' }, file(10000, PDF))],
    ['64 MiB jpg', () => send({ fileName: 'بزرگ', format: 'jpg' }, file(MiB64, JPG))],
    ['64 MiB and one byte', () => send({ fileName: 'بزرگتر', format: 'jpg' }, file(MiB64 + 1, JPG))],
    ['a part lost', () => send({ fileName: 'ناقص', format: 'pdf' }, file(3 * PART, PDF), { skip: 1 })],
    ['arguments damaged', () => send({}, file(100, PDF), { encoded: '%7B%22fileName%22%3A%2' })],
    ['cancelled', () => send({ fileName: 'لغو', format: 'pdf' }, file(100, PDF))]
  ];
  for (const [name, step] of steps) {
    let outcome;
    try {
      outcome = await step();
    } catch (error) {
      outcome = { ok: false, error: 'thrown: ' + error };
    }
    await report('step', { name, ...outcome });
  }
  report('done', {});
}
run();
</script>
</body>
</html>
)html";

struct Run {
    Shell* shell = nullptr;
    Dispatcher* dispatcher = nullptr;
    GtkWindow* main_window = nullptr;
    std::filesystem::path out;
    std::atomic<int> dialogs = 0;  // counted on the main thread, read on the command thread
    int steps = 0;
    std::atomic<bool> done = false;
    check::Tally tally;
};

Run run;

void check(const std::string& name, bool ok) { run.tally.check(name, ok); }

void finish() {
    if (run.done.exchange(true)) return;
    run.shell->exit(run.tally.report());
}

// The file the page sent: its format's leading bytes, then the pattern.
bool file_holds(const std::filesystem::path& path, std::size_t size, std::string_view lead) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const char expected = i < lead.size() ? lead[i] : static_cast<char>(pattern(i));
        if (bytes[i] != expected) return false;
    }
    return true;
}

std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The save dialogs in the order they open: the first two are answered with a file
// in the out folder, the third is cancelled.
gboolean answer_dialog(gpointer) {
    if (run.done) return G_SOURCE_REMOVE;
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    if (found == nullptr || g_object_get_data(G_OBJECT(found), "answered") != nullptr) return G_SOURCE_CONTINUE;
    g_object_set_data(G_OBJECT(found), "answered", GINT_TO_POINTER(1));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(found);
    const int number = ++run.dialogs;
    const std::string round = fmt::format("dialog {}: ", number);
    check(round + "belongs to the main window", gtk_window_get_transient_for(GTK_WINDOW(found)) == run.main_window);
    check(round + "saves", gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    const std::string suggested = name != nullptr ? name : "";
    g_free(name);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    const std::string filter_name =
        filter != nullptr && gtk_file_filter_get_name(filter) != nullptr ? gtk_file_filter_get_name(filter) : "";
    if (number == 1) {
        check(round + "suggests the cleaned name \"فاکتور 12.pdf\"", suggested == "فاکتور 12.pdf");
        check(round + "offers the PDF filter", filter_name == "PDF");
    } else if (number == 2) {
        check(round + "suggests \"بزرگ.jpg\" under \"تصویر JPG\"",
              suggested == "بزرگ.jpg" && filter_name == "تصویر JPG");
    }
    if (number > 2) {
        gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
        return G_SOURCE_CONTINUE;
    }
    const auto target = run.out / (number == 1 ? "فاکتور.pdf" : "بزرگ.jpg");
    gtk_file_chooser_set_current_folder(chooser, run.out.c_str());
    gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
    // The folder is taken in once the dialog has loaded it: answer when it names the file.
    auto* pending = new std::pair<GtkWidget*, std::string>(GTK_WIDGET(g_object_ref(found)), target.string());
    g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            auto* pending = static_cast<std::pair<GtkWidget*, std::string>*>(data);
            gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->first));
            const bool ready = chosen != nullptr && pending->second == chosen;
            g_free(chosen);
            if (!ready && !run.done) return G_SOURCE_CONTINUE;
            if (ready) gtk_dialog_response(GTK_DIALOG(pending->first), GTK_RESPONSE_ACCEPT);
            g_object_unref(pending->first);
            delete pending;
            return G_SOURCE_REMOVE;
        },
        pending);
    return G_SOURCE_CONTINUE;
}

void on_step(const Json& step) {
    const std::string name = step.value("name", std::string());
    const bool ok = step.value("ok", false);
    const std::string error = step.value("error", std::string());
    const Json value = step.contains("value") ? step["value"] : Json();
    ++run.steps;
    if (name == "small pdf") {
        const auto path = run.out / "فاکتور.pdf";
        check("small pdf: answered with the saved path", ok && value == Json(path.string()));
        check("small pdf: the file holds the page's bytes", file_holds(path, 10000, "%PDF-"));
    } else if (name == "64 MiB jpg") {
        const auto path = run.out / "بزرگ.jpg";
        check("64 MiB jpg: answered with the saved path (" + error + ")", ok && value == Json(path.string()));
        check("64 MiB jpg: the file holds all 67108864 bytes the page sent",
              file_holds(path, MAX_EXPORT_FILE_BYTES, "\xFF\xD8\xFF"));
    } else if (name == "64 MiB and one byte") {
        check("64 MiB and one byte: refused with \"فایل خروجی بیش از اندازه بزرگ است\"",
              !ok && error == "فایل خروجی بیش از اندازه بزرگ است");
        check("64 MiB and one byte: no dialog", run.dialogs == 2);
    } else if (name == "a part lost") {
        check("a part lost: refused (" + error + ")",
              !ok && error == "the part at 2097152 does not follow the 1048576 bytes received");
        check("a part lost: no dialog, nothing written", run.dialogs == 2 && files_in(run.out) == 2);
    } else if (name == "arguments damaged") {
        check("arguments damaged: refused (" + error + ")", !ok && error == "malformed Velmora-Arguments header");
        check("arguments damaged: no dialog, nothing written", run.dialogs == 2 && files_in(run.out) == 2);
    } else if (name == "cancelled") {
        check("cancelled: answered null", ok && value.is_null());
        check("cancelled: the dialog opened, nothing written", run.dialogs == 3 && files_in(run.out) == 2);
    } else {
        check("a step the check knows: " + name, false);
    }
}

bool on_command(CommandMessage message) {
    if (message.name == "step" || message.name == "done") {
        Json args = Json::object();
        if (auto parsed = parse_json_arguments(message.arguments); parsed && parsed->is_object()) args = *parsed;
        message.respond(Reply::null());
        if (message.name == "step") on_step(args);
        else {
            check("all six steps reported", run.steps == 6);
            finish();
        }
        return true;
    }
    return run.dispatcher->dispatch(message.name, take_payload(message), std::move(message.respond),
                                    std::move(message.window));
}

Status setup(Shell& shell) {
    run.shell = &shell;
    run.dispatcher->set_host(&shell);
    shell.show_window("main");
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_IS_WINDOW(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) run.main_window = GTK_WINDOW(item->data);
    }
    g_list_free(toplevels);
    if (run.main_window == nullptr) return fail(std::string("no main window"));
    g_timeout_add(50, answer_dialog, nullptr);
    g_timeout_add_seconds(
        kTimeoutSeconds,
        +[](gpointer) -> gboolean {
            check(fmt::format("finished within {} s (after {} steps, {} dialogs)", kTimeoutSeconds, run.steps,
                              run.dialogs.load()),
                  false);
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
}

}  // namespace

int main() {
    auto folder = check::WorkFolder::make("velmora-export-XXXXXX");
    if (!folder) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    run.out = folder->path() / "out";
    std::filesystem::create_directories(run.out);
    auto database = prepare_data(folder->path() / "data");
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return 1;
    }
    auto dispatcher = std::make_unique<Dispatcher>(program_commands());
    dispatcher->manage(*database);
    run.dispatcher = dispatcher.get();
    return check::run_main_window(kPage, on_command, setup, run.tally);
}

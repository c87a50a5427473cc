// A 64 MiB exported file handed from a page in the desktop window to save_export_file
// and saved: the time from the page's call to its answer, the peak memory of this
// process (the core) above what it held before the call, and how long the GTK main
// loop was held meanwhile. The shell, the command table and the command are the
// program's own; the save dialog is answered at once with a file in a temporary
// folder. Two ways of handing the file over:
//   parts   as the pages' bridge sends it now: requests on the program's scheme, the
//           bytes as their bodies in parts of 1 MiB (BENCH_PART_KIB=N: N KiB);
//   array   as the bridge sent it before: a JSON array of numbers through the
//           script-message handler (the command still takes that form).
// Run under a display of its own, one way per process: bench/export.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>

#include "app/setup.hpp"
#include "commands/json.hpp"
#include "shell/asset_builder.hpp"
#include "shell/command_table.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head><body><script>
const report = (cmd, args) => window.__velmoraIpc(cmd, args);
const PART = (+new URLSearchParams(location.search).get("part") || 1024) * 1024;
const SIZE = 64 * 1024 * 1024;

async function parts(bytes) {
  const upload = Math.random().toString(16).slice(2);
  for (let offset = 0; ; ) {
    const end = Math.min(bytes.length, offset + PART);
    const headers = {
      'content-type': 'application/octet-stream',
      'velmora-bytes': `key=data; upload=${upload}; offset=${offset}; total=${bytes.length}`
    };
    if (end === bytes.length)
      headers['velmora-arguments'] = encodeURIComponent(JSON.stringify({ fileName: 'bench', format: 'pdf' }));
    const response = await fetch('/ipc/save_export_file', { method: 'POST', headers, body: bytes.subarray(offset, end) });
    if (end === bytes.length || !response.ok) return response.text();
    offset = end;
  }
}

async function array(bytes) {
  const args = JSON.stringify({ fileName: 'bench', format: 'pdf', data: Array.from(bytes) });
  return window.webkit.messageHandlers.ipc.postMessage({ cmd: 'save_export_file', args });
}

async function run() {
  const way = location.hash.slice(1);
  const bytes = new Uint8Array(SIZE);
  for (let i = 0; i < SIZE; i++) bytes[i] = (i * 31 + (i >>> 12)) & 0xff;
  bytes.set([0x25, 0x50, 0x44, 0x46, 0x2d]);
  await report('bench_start', {});
  const start = performance.now();
  let answer;
  try {
    answer = String(await (way === 'array' ? array(bytes) : parts(bytes)));
  } catch (error) {
    answer = 'failed: ' + error;
  }
  report('bench_done', { ms: performance.now() - start, answer });
}
run();
</script></body></html>
)html";

// The desktop as the command sees it, with a save dialog answered at once.
class BenchHost final : public Host {
public:
    shell::Shell* shell = nullptr;
    std::filesystem::path target;
    void set_window_title(std::string_view label, std::string_view title) override {
        shell->set_window_title(label, title);
    }
    Result<std::optional<std::filesystem::path>> ask_save_path(const SaveDialogRequest&) override {
        return std::optional<std::filesystem::path>(target);
    }
};

long status_field_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::stol(line.substr(length));
    return -1;
}

struct Probe {
    std::mutex mutex;
    bool running = false;
    Clock::time_point started;
    Clock::time_point last_tick = Clock::now();
    double worst_block = 0;
    long rss_before = 0;
};
Probe probe;
shell::Shell* app = nullptr;
std::string way;

gboolean tick(gpointer) {
    const auto now = Clock::now();
    std::lock_guard lock(probe.mutex);
    const double late = std::chrono::duration<double, std::milli>(now - probe.last_tick).count() - 5.0;
    probe.last_tick = now;
    if (probe.running && late > probe.worst_block) probe.worst_block = late;
    return G_SOURCE_CONTINUE;
}

void on_start() {
    // Forget the peak so far: VmHWM then counts from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::lock_guard lock(probe.mutex);
    probe.rss_before = status_field_kib("VmRSS:");
    probe.running = true;
    probe.started = Clock::now();
}

void on_done(const Json& args, const std::filesystem::path& target) {
    double worst, elapsed;
    long before;
    {
        std::lock_guard lock(probe.mutex);
        probe.running = false;
        worst = probe.worst_block;
        before = probe.rss_before;
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - probe.started).count();
    }
    const long peak = status_field_kib("VmHWM:");
    std::error_code error;
    const auto written = std::filesystem::file_size(target, error);
    std::printf(
        "%-6s handed over and saved in %6.0f ms (page: %6.0f ms); peak RSS %4ld MiB, %4ld MiB above the "
        "%ld MiB before (%.2f times the file); main loop held at most %4.0f ms; file %s; answer %.60s\n",
        way.c_str(), elapsed, args.value("ms", -1.0), peak / 1024, (peak - before) / 1024, before / 1024,
        static_cast<double>(peak - before) / (64.0 * 1024), worst,
        error ? "not written" : (written == 67108864 ? "64 MiB" : "of another size"),
        args.value("answer", std::string()).c_str());
    std::fflush(stdout);
    app->exit(written == 67108864 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    way = argc > 1 ? argv[1] : "parts";
    if (way != "parts" && way != "array") {
        std::fprintf(stderr, "usage: %s parts|array\n", argv[0]);
        return 2;
    }
    gchar* folder = g_dir_make_tmp("velmora-export-bench-XXXXXX", nullptr);
    const std::filesystem::path work(folder);
    g_free(folder);
    auto database = prepare_data(work / "data");
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return 1;
    }
    auto* dispatcher = new Dispatcher(shell::program_commands());
    dispatcher->manage(*database);
    auto* host = new BenchHost;
    host->target = work / "bench.pdf";
    dispatcher->set_host(host);

    const std::string page = std::string(kPage);
    auto table = shell::build_asset_table({{"/index.html", std::vector<std::uint8_t>(page.begin(), page.end())}}, 1);
    if (!table) return 1;
    const shell::AssetTable assets = table->view();
    shell::AppContext context = shell::build_app_context(assets);
    std::erase_if(context.windows, [](const shell::WindowConfig& window) { return window.label != "main"; });
    const char* part = std::getenv("BENCH_PART_KIB");
    for (auto& window : context.windows)
        window.url = std::string("index.html?part=") + (part != nullptr ? part : "1024") + "#" + way;

    shell::ShellBuilder builder;
    builder.plugin(shell::process_plugin()).plugin(shell::dialog_plugin()).plugin(shell::fs_plugin());
    builder
        .invoke_handler([dispatcher, target = host->target](shell::CommandMessage message) {
            if (message.name == "bench_start" || message.name == "bench_done") {
                const Json args = Json::parse(message.arguments, nullptr, false);
                message.respond(Reply::null());
                if (message.name == "bench_start") on_start();
                else on_done(args.is_object() ? args : Json::object(), target);
                return true;
            }
            return dispatcher->dispatch(message.name, shell::take_payload(message), std::move(message.respond),
                                        std::move(message.window));
        })
        .setup([host](shell::Shell& shell) -> Status {
            host->shell = &shell;
            app = &shell;
            shell.show_window("main");
            g_timeout_add(5, tick, nullptr);
            g_timeout_add_seconds(
                180,
                +[](gpointer) -> gboolean {
                    std::printf("%-6s not done within 180 s\n", way.c_str());
                    app->exit(1);
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            return {};
        });
    auto status = builder.run(std::move(context));
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return status ? *status : 1;
}

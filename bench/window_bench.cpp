// The desktop window on a shop of one's own (XDG_DATA_HOME): how long the GTK main
// loop is held, and how long each page takes from navigation to its data drawn.
// A 5 ms GLib timeout records how late it fires; a page counts as drawn once it
// has taken in the last answer to its commands, built what that answer shows and
// laid the page out (a script sent behind each answer runs after the page's own
// work and asks for the layout). Painting is left out: under Xvfb the web view
// paints in software, far slower than on a desktop. Then the change event that
// follows every save is raised on the home page and measured the same way.
// Run under a display of its own: bench/window.sh.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "commands/window.hpp"
#include "shell/command_table.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "shell/startup.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Probe {
    std::mutex mutex;
    int pending = 0;
    Clock::time_point last_answer = Clock::now();
    std::size_t step = 0;   // the step now measured
    int answers = 0;        // answers in this step; each is followed by drawn_after
    int drawn_answer = -1;  // the latest answer the page has drawn
    Clock::time_point drawn{};
    Clock::time_point last_tick = Clock::now();
    double worst_block = 0;  // ms the main loop was held beyond the timer's 5 ms
};
Probe probe;

struct Step {
    std::string name;
    std::string script;  // what starts it
};
// Pages are reached the way a user reaches them, through the header; setting
// location.hash would reload the whole document under the hash router.
std::string nav(const std::string& path) {
    return "document.querySelector('header nav a[href=\"#" + path + "\"]').click()";
}
const std::vector<Step> kSteps = {
    {"start-up (home page, lookups and reminders)", ""},
    {"/sales", nav("/sales")},
    {"/money", nav("/money")},
    {"/parties", nav("/parties")},
    {"/products", nav("/products")},
    {"/cheques", nav("/cheques")},
    {"/reports", nav("/reports")},
    {"/settings", "document.querySelector('header nav button:last-of-type').click()"},
    {"/ (home page again)", nav("/")},
    {"after a save on the home page", "window.dispatchEvent(new CustomEvent('velmora-data-changed'))"},
};

struct Driver {
    shell::Shell* app = nullptr;
    std::size_t step = 0;
    bool started = false;
    Clock::time_point begun = Clock::now();
};
Driver driver;

// BENCH_VERBOSE=1: every command sent, every answer, and when the page had drawn
// it, as they come.
const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;

constexpr double kStepLimitMs = 60000;

// Sent to the page behind an answer: it runs once the page has taken the answer in
// and done what that set off.
std::string drawn_after(std::size_t step, int answer) {
    return "setTimeout(() => { void document.body.offsetHeight; window.__velmoraIpc('bench_drawn', {step: " +
           std::to_string(step) + ", answer: " + std::to_string(answer) + "}); })";
}

// Sends drawn_after from the main loop, behind the answer's own delivery there; the
// thread that answered goes on at once, as it does in the program.
void send_drawn_after(std::size_t step, int answer) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            std::unique_ptr<std::string> script(static_cast<std::string*>(data));
            driver.app->evaluate_script(kMainWindow, std::move(*script));
            return G_SOURCE_REMOVE;
        },
        new std::string(drawn_after(step, answer)), nullptr);
}

gboolean tick(gpointer) {
    const auto now = Clock::now();
    const double late = std::chrono::duration<double, std::milli>(now - probe.last_tick).count() - 5.0;
    probe.last_tick = now;
    std::lock_guard lock(probe.mutex);
    if (late > probe.worst_block) probe.worst_block = late;
    if (verbose && late > 25) std::printf("    main loop held %.0f ms until %.0f ms\n", late, ms_since(driver.begun));
    return G_SOURCE_CONTINUE;
}

void begin_step() {
    std::lock_guard lock(probe.mutex);
    probe.worst_block = 0;
    probe.drawn = {};
    probe.answers = 0;
    probe.drawn_answer = -1;
    probe.step = driver.step;
    driver.begun = Clock::now();
    probe.last_answer = driver.begun;
}

gboolean drive(gpointer) {
    if (!driver.started) return G_SOURCE_CONTINUE;
    int pending;
    bool answer_drawn;
    Clock::time_point last, drawn;
    {
        std::lock_guard lock(probe.mutex);
        pending = probe.pending;
        last = probe.last_answer;
        drawn = probe.drawn;
        answer_drawn = probe.drawn_answer == probe.answers;
    }
    // A step that never settles (a drawn probe lost to a navigation, say) is
    // reported and left, so one run always ends.
    const bool given_up = ms_since(driver.begun) > kStepLimitMs;
    if (!given_up) {
        // Settled: that answer drawn and nothing pending for 3 s since it, as
        // a user reading the page would leave it. The page's work goes on after
        // its last answer is drawn (painting, the pages' code loaded in idle
        // time), and a shorter pause lays that on the next step's figure.
        if (pending > 0 || ms_since(last) < 3000 || !answer_drawn) return G_SOURCE_CONTINUE;
    }
    double worst;
    {
        std::lock_guard lock(probe.mutex);
        worst = probe.worst_block;
    }
    const double data = std::chrono::duration<double, std::milli>(drawn - driver.begun).count();
    if (given_up)
        std::printf("%-46s not drawn within %.0f s  main loop held at most %5.0f ms\n",
                    kSteps[driver.step].name.c_str(), kStepLimitMs / 1000, worst);
    else
        std::printf("%-46s data drawn %7.0f ms  main loop held at most %5.0f ms\n", kSteps[driver.step].name.c_str(),
                    data, worst);
    std::fflush(stdout);
    if (++driver.step == kSteps.size()) {
        driver.app->exit(0);
        return G_SOURCE_REMOVE;
    }
    begin_step();
    driver.app->evaluate_script(kMainWindow, kSteps[driver.step].script);
    // Answer 0: a step whose page sends no command is drawn when this comes back.
    driver.app->evaluate_script(kMainWindow, drawn_after(driver.step, 0));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    auto* dispatcher = new Dispatcher(shell::program_commands());
    auto state = std::make_shared<shell::ManagedState>();
    shell::ShellBuilder builder;
    builder.plugin(shell::single_instance_plugin([](shell::Shell& app) { focus_existing_instance(app); }))
        .plugin(shell::process_plugin())
        .plugin(shell::updater_plugin())
        .plugin(shell::dialog_plugin())
        .plugin(shell::fs_plugin());
    builder
        .invoke_handler([dispatcher](shell::CommandMessage message) {
            if (message.name == "bench_drawn") {
                const Json arguments = Json::parse(message.arguments, nullptr, false);
                const bool object = arguments.is_object();
                const int answer = object ? arguments.value("answer", -1) : -1;
                const std::size_t step = object ? arguments.value("step", std::size_t{0}) : 0;
                {
                    std::lock_guard lock(probe.mutex);
                    if (verbose) std::printf("    drawn after answer %d at %.0f ms\n", answer, ms_since(driver.begun));
                    if (step == probe.step && answer > probe.drawn_answer) {
                        probe.drawn_answer = answer;
                        probe.drawn = Clock::now();
                    }
                }
                message.respond(Reply::null());
                return true;
            }
            {
                std::lock_guard lock(probe.mutex);
                ++probe.pending;
                if (verbose) std::printf("    sent %s at %.0f ms\n", message.name.c_str(), ms_since(driver.begun));
            }
            Responder respond = std::move(message.respond);
            return dispatcher->dispatch(
                message.name, Payload::json(std::move(message.arguments)),
                [respond, name = message.name](Answer answer) {
                    respond(std::move(answer));
                    int number;
                    std::size_t step;
                    {
                        std::lock_guard lock(probe.mutex);
                        --probe.pending;
                        probe.last_answer = Clock::now();
                        number = ++probe.answers;
                        step = probe.step;
                    }
                    if (verbose)
                        std::printf("    answer %d %s at %.0f ms\n", number, name.c_str(), ms_since(driver.begun));
                    send_drawn_after(step, number);
                },
                std::move(message.window));
        })
        .setup([dispatcher, state](shell::Shell& app) -> Status {
            dispatcher->set_host(&app);
            driver.app = &app;
            g_timeout_add(5, tick, nullptr);
            g_timeout_add(20, drive, nullptr);
            app.listen("app-ready", [](const Json&) {
                if (driver.started) return;
                driver.started = true;
                begin_step();
                driver.app->evaluate_script(kMainWindow, drawn_after(0, 0));
            });
            return shell::setup_app(app, *dispatcher, state);
        });
    auto status = builder.run(shell::build_app_context(shell::embedded_assets()));
    return status ? *status : 1;
}

// Process entry: assembles the desktop shell with its plugins, registers the command
// handler and the setup step, builds the compiled-in configuration on a thread of its
// own and runs the event loop until the last window closes.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>

#include "commands/window.hpp"
#include "shell/command_table.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "shell/startup.hpp"

namespace {

constexpr std::size_t kConfigStack = std::size_t{8} * 1024 * 1024;

// Builds the application context on a thread with an 8 MiB stack and waits for it.
velmora::shell::AppContext build_context_on_thread() {
    struct Job {
        std::unique_ptr<velmora::shell::AppContext> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigStack);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            try {
                job->context = std::make_unique<velmora::shell::AppContext>(
                    velmora::shell::build_app_context(velmora::shell::embedded_assets()));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "building the application configuration failed: %s\n", error.what());
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     std::generic_category().message(created).c_str());
        std::exit(101);  // NOLINT(concurrency-mt-unsafe): no other thread of ours runs yet
    }
    pthread_join(thread, nullptr);
    if (!job.context) std::exit(101);  // NOLINT(concurrency-mt-unsafe): the one other thread has ended
    return std::move(*job.context);
}

}  // namespace

int main() {
    using namespace velmora;

    // The dispatcher and the state live until the process ends.
    auto* dispatcher = new Dispatcher(shell::program_commands());
    auto state = std::make_shared<shell::ManagedState>();

    // 1. The shell with its plugins, in this order.
    shell::ShellBuilder builder;
    builder.plugin(shell::single_instance_plugin([](shell::Shell& app) { focus_existing_instance(app); }))
        .plugin(shell::process_plugin())
        .plugin(shell::updater_plugin())
        .plugin(shell::dialog_plugin())
        .plugin(shell::fs_plugin());

    // 2. The command handler and the setup step.
    builder
        .invoke_handler([dispatcher](shell::CommandMessage message) {
            return dispatcher->dispatch(message.name, shell::take_payload(message), std::move(message.respond),
                                        std::move(message.window));
        })
        .setup([dispatcher, state](shell::Shell& app) -> Status {
            dispatcher->set_host(&app);
            return shell::setup_app(app, *dispatcher, state);
        });

    // 3. The configuration with the embedded pages, built on its own thread.
    shell::AppContext context = build_context_on_thread();

    // 4. Run until the event loop ends.
    auto status = builder.run(std::move(context));
    if (!status) {
        std::fprintf(stderr, "خطا در اجرای برنامه ولمورا: %s\n", status.error().c_str());
        return 1;
    }
    return *status;
}

// The dispatcher: finds a command by name, hands it to the scheduler by its
// declared access (or runs it at once when it touches no shop file), and answers
// each call exactly once.
#include "commands/dispatcher.hpp"

#include <future>

#include <fmt/format.h>

#include "common/job_queue.hpp"

namespace velmora {

std::string Reply::text() const {
    if (auto* json = std::get_if<Json>(&body)) return dump_json(*json);
    if (auto* text = std::get_if<JsonText>(&body)) return text->text;
    return {};
}

// A developer's text: both transports deliver no call before the database is
// managed (the window holds calls until setup has returned and ends the program
// when setup fails; the page server manages it before it listens).
Result<Database> Call::database() const {
    if (!database_)
        return fail(
            fmt::format("state not managed for field `database` on command `{}`. You must call `.manage()` "
                        "before using this command",
                        args.command()));
    return *database_;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(const std::vector<CommandSpec>& table, unsigned threads) : scheduler_(threads) {
    for (const CommandSpec& entry : table) commands_.emplace(entry.name, entry);
}

void Dispatcher::manage(Database database) { database_ = std::make_shared<const Database>(std::move(database)); }

namespace {

// Parses the payload and runs the handler; every failure becomes the answer. Bytes
// that came beside the arguments are moved in as a binary value, never copied.
Answer run_call(const CommandSpec& entry, Payload& payload, std::shared_ptr<const Database> database, Host* host,
                std::string window) {
    Json parsed;
    Json* arguments = nullptr;
    if (const auto* text = std::get_if<std::string>(&payload.data)) {
        auto json = parse_json_arguments(*text);
        if (!json) return fail(fmt::format("invalid args for command `{}`: {}", entry.name, json.error()));
        parsed = std::move(*json);
        arguments = &parsed;
        if (!payload.bytes_key.empty() && parsed.is_object()) {
            if (parsed.contains(payload.bytes_key))
                return fail(fmt::format("invalid args for command `{}`: duplicate key `{}` in the arguments",
                                        entry.name, payload.bytes_key));
            parsed[payload.bytes_key] = Json::binary(std::move(payload.bytes));
        }
    }
    Call call(entry.name, arguments, std::move(database), host, std::move(window));
    try {
        return entry.run(call);
    } catch (const std::exception& error) {
        // Nothing is meant to throw past a handler; should it happen, the page
        // still gets an answer and the process goes on.
        return fail(fmt::format("command {} failed: {}", entry.name, error.what()));
    }
}

// Commands that touch no shop file and may wait for the user (a save dialog):
// they run here, so that they never hold a thread the scheduler needs.
void run_apart(std::function<void()> work) {
    static JobQueue* pool = new JobQueue(4);  // never destroyed: workers outlive static teardown
    pool->post(std::move(work));
}

}  // namespace

bool Dispatcher::dispatch(std::string_view name, Payload payload, Responder respond, std::string window) {
    auto found = commands_.find(name);
    if (found == commands_.end()) return false;
    const CommandSpec& entry = found->second;
    auto run = [entry, payload = std::move(payload), respond = std::move(respond), database = database_, host = host_,
                window = std::move(window)]() mutable {
        if (entry.runs == Runs::on_main_thread && host != nullptr) {
            Answer answer = fail(std::string());
            host->run_on_main([&] { answer = run_call(entry, payload, database, host, std::move(window)); });
            respond(std::move(answer));
        } else {
            respond(run_call(entry, payload, std::move(database), host, std::move(window)));
        }
    };
    switch (entry.access) {
        case Access::none:
            if (entry.runs == Runs::on_main_thread) run();
            else run_apart(std::move(run));
            break;
        case Access::read: scheduler_.read(std::move(run)); break;
        case Access::write:
        case Access::undeclared: scheduler_.write(std::move(run)); break;
    }
    return true;
}

void Dispatcher::run_alone(const std::function<void()>& work) {
    std::promise<void> done;
    scheduler_.write([&] {
        try {
            work();
        } catch (...) {
            done.set_exception(std::current_exception());
            return;
        }
        done.set_value();
    });
    done.get_future().get();  // the work's exception, if it threw, goes on from here
}

Answer Dispatcher::call(std::string_view name, std::string_view json_arguments, std::string window) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool known = dispatch(
        name, Payload::json(std::string(json_arguments)),
        [promise](Answer answer) { promise->set_value(std::move(answer)); }, std::move(window));
    if (!known) return fail(command_not_found(name));
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the command holds the responder and frees it
    return future.get();
}

}  // namespace velmora

// The dispatcher: finds a command by name, runs a synchronous one at once and a
// task on the worker pool, and answers each call exactly once.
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

Result<Database> Call::database() const {
    if (!database_)
        return fail(fmt::format("state not managed for field `database` on command `{}`. You must call `.manage()` "
                                "before using this command",
                                args.command()));
    return *database_;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(std::vector<CommandSpec> table) {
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

}  // namespace

void run_on_worker_pool(std::function<void()> work) {
    static JobQueue* pool = new JobQueue(4);  // never destroyed: workers outlive static teardown
    pool->post(std::move(work));
}

bool Dispatcher::dispatch(std::string_view name, Payload payload, Responder respond, std::string window) {
    auto found = commands_.find(name);
    if (found == commands_.end()) return false;
    const CommandSpec& entry = found->second;
    if (!entry.task) {
        if (entry.main_thread && host_ != nullptr) {
            Answer answer = fail(std::string());
            host_->run_on_main([&] { answer = run_call(entry, payload, database_, host_, std::move(window)); });
            respond(std::move(answer));
        } else {
            respond(run_call(entry, payload, database_, host_, std::move(window)));
        }
        return true;
    }
    run_on_worker_pool([entry, payload = std::move(payload), respond = std::move(respond), database = database_,
                        host = host_, window = std::move(window)]() mutable {
        respond(run_call(entry, payload, std::move(database), host, std::move(window)));
    });
    return true;
}

Answer Dispatcher::call(std::string_view name, std::string_view json_arguments, std::string window) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool known = dispatch(name, Payload::json(std::string(json_arguments)),
                          [promise](Answer answer) { promise->set_value(std::move(answer)); }, std::move(window));
    if (!known) return fail(command_not_found(name));
    return future.get();
}

}  // namespace velmora

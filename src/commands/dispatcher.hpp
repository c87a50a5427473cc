// Routes every command call by its exact name to its handler and answers it once:
// a JSON value, raw bytes, or an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "commands/args.hpp"
#include "commands/json.hpp"
#include "common/result.hpp"
#include "database/database.hpp"

namespace velmora {

// What a command can ask of the desktop around it (the application handle).
// Every request is carried out on the main thread; failures are ignored.
class Host {
public:
    virtual ~Host() = default;
    virtual void set_window_title(std::string_view label, std::string_view title) = 0;
};

struct Reply {
    std::variant<Json, std::vector<std::uint8_t>> body;

    static Reply json(Json value) { return Reply{std::move(value)}; }
    static Reply null() { return Reply{Json(nullptr)}; }
    static Reply bytes(std::vector<std::uint8_t> data) { return Reply{std::move(data)}; }
    bool is_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(body); }
    // The JSON text of a JSON reply.
    std::string text() const;
};

using Answer = Result<Reply>;
using Responder = std::function<void(Answer)>;

// One call as a handler sees it.
class Call {
public:
    Call(std::string_view name, const Json* payload, std::shared_ptr<const Database> database, Host* host,
         std::string window)
        : args(name, payload), database_(std::move(database)), host_(host), window_(std::move(window)) {}

    Args args;
    // The registered state, or the shell's "state not managed" text.
    Result<Database> database() const;
    // The application handle; never null while a shell runs.
    Host* host() const { return host_; }
    // Label of the window that sent the call.
    const std::string& window() const { return window_; }

private:
    std::shared_ptr<const Database> database_;
    Host* host_;
    std::string window_;
};

using Handler = Answer (*)(Call&);

struct CommandSpec {
    std::string_view name;
    Handler run;
    bool task = false;  // runs on the worker pool and answers later
};

// The payload of a call: JSON text, or raw bytes (which no page sends).
struct Payload {
    std::variant<std::string, std::vector<std::uint8_t>> data;
    static Payload json(std::string text) { return Payload{std::move(text)}; }
};

class Dispatcher {
public:
    explicit Dispatcher(std::vector<CommandSpec> table);

    // Registers the state that commands receive; done once by start-up.
    void manage(Database database);
    void set_host(Host* host) { host_ = host; }

    bool knows(std::string_view name) const { return commands_.contains(name); }

    // False when the name is no command: nothing is answered, the caller answers
    // with `command_not_found`. True otherwise: `respond` is called exactly once,
    // before the return for a synchronous command, later from a worker for a task.
    bool dispatch(std::string_view name, Payload payload, Responder respond, std::string window = "main");

    // Convenience for tests, tools and benchmarks: dispatches and waits for the
    // answer; an unknown name answers with `command_not_found`.
    Answer call(std::string_view name, std::string_view json_arguments, std::string window = "main");

private:
    std::unordered_map<std::string_view, CommandSpec> commands_;
    std::shared_ptr<const Database> database_;
    Host* host_ = nullptr;
};

std::string command_not_found(std::string_view name);

// The core's own commands (settings, pass code, schema reset, categories, backup folder).
std::vector<CommandSpec> core_commands();

// Runs work on the process's worker pool, created on first use.
void run_on_worker_pool(std::function<void()> work);

}  // namespace velmora

// Routes every command call by its exact name to its handler and answers it once:
// a JSON value, raw bytes, or an error text. Commands run in the order their
// declared access allows (common/scheduler.hpp): reads side by side, writes alone,
// backups beside both, a restore and the sample shop's switches with nothing beside.
#pragma once

#include <cstdint>
#include <filesystem>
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
#include "common/scheduler.hpp"
#include "database/database.hpp"

namespace velmora {

// One filter of a file dialog: "Excel" with {"xlsx"}.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// A native save dialog, owned by a window.
struct SaveDialogRequest {
    std::string window = "main";  // label of the owning window
    std::string title;            // empty: the system's default
    std::string suggested_name;   // file name proposed to the user
    std::vector<FileFilter> filters;
};

// What a command can ask of the desktop around it (the application handle).
// Any thread may call it; every request is carried out on the main thread, and a
// caller on another thread waits for it. Window requests name a window by label;
// a window that does not exist is skipped and failures are ignored. The defaults
// describe a process with no desktop (tools, tests).
class Host {
public:
    virtual ~Host() = default;
    virtual void set_window_title(std::string_view label, std::string_view title) = 0;

    virtual bool has_window(std::string_view /*label*/) { return false; }
    virtual void show_window(std::string_view /*label*/) {}
    virtual void focus_window(std::string_view /*label*/) {}
    virtual void unminimize_window(std::string_view /*label*/) {}
    virtual void close_window(std::string_view /*label*/) {}
    // None when the question cannot be answered.
    virtual std::optional<bool> window_visible(std::string_view /*label*/) { return std::nullopt; }

    // Opens a web address, or a folder, with the system's default handler. The text
    // goes over as one argument that no command interpreter parses; returns once the
    // handler has started. The error is the system's own text.
    virtual Status open_url(std::string_view /*url*/) { return fail("no desktop to open a web address with"); }
    virtual Status open_folder(const std::filesystem::path& /*folder*/) {
        return fail("no desktop to open a folder with");
    }

    // Shows a native save dialog and waits for the user: the chosen path, or none
    // when cancelled. Called from a worker thread, never the main one.
    virtual Result<std::optional<std::filesystem::path>> ask_save_path(const SaveDialogRequest& /*request*/) {
        return fail("no desktop to show a dialog on");
    }

    // The user's Documents folder from the XDG user folders; none when not configured.
    virtual std::optional<std::filesystem::path> documents_folder() { return std::nullopt; }

    // Runs work on the desktop's main thread and returns when it is done; without a
    // desktop, right here.
    virtual void run_on_main(const std::function<void()>& work) { work(); }
};

// A JSON answer already written as text (large lists are written straight to text).
struct JsonText {
    std::string text;
};

struct Reply {
    std::variant<Json, std::vector<std::uint8_t>, JsonText> body;

    static Reply json(Json value) { return Reply{std::move(value)}; }
    static Reply json_text(std::string text) { return Reply{JsonText{std::move(text)}}; }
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
    Call(std::string_view name, Json* payload, std::shared_ptr<const Database> database, Host* host, std::string window,
         WriteTurn write_turn = {})
        : args(name, payload),
          database_(std::move(database)),
          host_(host),
          window_(std::move(window)),
          write_turn_(std::move(write_turn)) {}

    Args args;
    // The registered state, or the shell's "state not managed" text.
    Result<Database> database() const;
    // The application handle; never null while a shell runs.
    Host* host() const { return host_; }
    // Label of the window that sent the call.
    const std::string& window() const { return window_; }
    // For a command declared `Access::copy`: runs its own short write among the
    // commands. Empty for any other command (run_in_turn then runs the work at once).
    const WriteTurn& write_turn() const { return write_turn_; }

private:
    std::shared_ptr<const Database> database_;
    Host* host_;
    std::string window_;
    WriteTurn write_turn_;
};

using Handler = Answer (*)(Call&);

// What a command does to the shop's files, declared beside it in its area's table.
enum class Access {
    undeclared,  // a table that forgot to say: runs alone, as the safest
    none,        // touches no shop file (the desktop, dialogs): runs at once, ordered by nothing
    read,        // only reads: runs beside other reads and backups
    write,       // writes or may write: runs alone among reads and writes, after everything posted before it
    copy,        // copies velmora.db whole as of one moment (a backup) and records it with a short write
                 // in its write turn: runs beside reads and writes
    alone,       // replaces a file's content or switches between files (a restore, the sample shop's
                 // switches): nothing runs beside it, not even a backup
};

// Which threads run a command.
enum class Runs {
    on_workers,      // the scheduler's threads, or for `Access::none` the pool of commands that wait for the user
    on_main_thread,  // the desktop's main thread, before the dispatch returns (the window commands)
};

struct CommandSpec {
    std::string_view name;
    Handler run;
    Access access = Access::undeclared;
    Runs runs = Runs::on_workers;
};

// The payload of a call: JSON text, or raw bytes (which no page sends). Bytes that
// travel beside the JSON text (an exported file, sent as request bodies) stand for
// the argument `bytes_key`, as if its value were a JSON array of them.
struct Payload {
    std::variant<std::string, std::vector<std::uint8_t>> data;
    std::string bytes_key = {};
    std::vector<std::uint8_t> bytes = {};

    static Payload json(std::string text) { return Payload{std::move(text)}; }
    static Payload json_with_bytes(std::string text, std::string key, std::vector<std::uint8_t> bytes) {
        return Payload{std::move(text), std::move(key), std::move(bytes)};
    }
};

class Dispatcher {
public:
    // `threads`: the threads that run the commands that read or write.
    explicit Dispatcher(const std::vector<CommandSpec>& table, unsigned threads = Scheduler::default_threads());

    // Registers the state that commands receive; done once by start-up.
    void manage(Database database);
    void set_host(Host* host) { host_ = host; }

    bool knows(std::string_view name) const { return commands_.contains(name); }

    // False when the name is no command: nothing is answered, the caller answers
    // with `command_not_found`. True otherwise: `respond` is called exactly once.
    // A command that reads or writes is handed to the scheduler and answered later
    // from one of its threads; dispatching never waits for the database. A command
    // that touches no shop file runs at once: one that `Runs::on_main_thread` through the
    // host's `run_on_main` before the return (on the desktop, calls arrive on the
    // main thread, so these keep the order they came in), any other on a small pool
    // of its own, since it may wait for the user.
    bool dispatch(std::string_view name, Payload payload, Responder respond, std::string window = "main");

    // Runs work alone among the commands (after every command posted before it,
    // before every command posted after it, nothing beside it) and returns when
    // it is done. For threads of the process that touch the shop's files outside
    // any command.
    void run_alone(const std::function<void()>& work);
    // Runs work as a copy among the commands (beside reads and writes, given its
    // write turn) and returns when it is done. For the daily backup.
    void run_copy(const std::function<void(const WriteTurn& turn)>& work);

    // Convenience for tests, tools and benchmarks: dispatches and waits for the
    // answer; an unknown name answers with `command_not_found`. The command runs
    // on the scheduler's threads, so the window's main thread must not wait here
    // for a command that asks the window for something (a title, a dialog).
    Answer call(std::string_view name, std::string_view json_arguments, std::string window = "main");

    // Commands posted and not started yet.
    std::size_t waiting() const { return scheduler_.waiting(); }

private:
    std::unordered_map<std::string_view, CommandSpec> commands_;
    std::shared_ptr<const Database> database_;
    Host* host_ = nullptr;
    Scheduler scheduler_;  // last: its destructor waits for the commands still running
};

std::string command_not_found(std::string_view name);

// Every command of the core, each area's in turn (commands/table.cpp); the window
// commands are added by the shell (shell/command_table.hpp).
std::vector<CommandSpec> core_commands();

}  // namespace velmora

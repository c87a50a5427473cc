// A shell with no platform behind it: windows are labels, every request is logged.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/shell.hpp"

namespace velmora::shell::testing {

// Implements Shell in memory so that code driving windows, dialogs and events can run in a test.
// Overrides change the window tables, append a line of text to the log or bump a counter, and a
// test then reads these public fields. Dialogs answer from preset fields, and they call the
// callback before returning, so no event loop is needed. Events go straight to the registered
// listeners on the caller's thread.
class FakeShell : public Shell {
public:
    explicit FakeShell(AppContext context) : context_(std::move(context)) {}

    // The transparent comparator lets the overrides look labels up by string_view without building
    // a string.
    std::set<std::string, std::less<>> windows{"main", "splashscreen"};
    std::map<std::string, bool, std::less<>> visible{{"splashscreen", true}, {"main", false}};
    std::vector<std::string> log;
    // Window requests may come from the splash fallback thread.
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::map<std::string, std::vector<std::function<void(const Json&)>>> listeners;
    std::string message_answer = "Ok";
    std::optional<std::vector<std::string>> open_answer;
    int exits = 0, restarts = 0;

    void set_window_title(std::string_view label, std::string_view title) override {
        std::lock_guard lock(mutex);
        // A title for a closed or unknown window leaves no log line, whereas show, focus and close
        // log any label.
        if (windows.contains(label)) log.push_back(fmt::format("{}:title={}", label, title));
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex);
        return windows.contains(label);
    }
    void show_window(std::string_view label) override {
        std::lock_guard lock(mutex);
        log.push_back(fmt::format("{}:show", label));
        // Only labels already in the map change state; showing an unknown one adds no entry.
        if (auto found = visible.find(label); found != visible.end()) found->second = true;
    }
    void focus_window(std::string_view label) override {
        std::lock_guard lock(mutex);
        log.push_back(fmt::format("{}:focus", label));
    }
    void close_window(std::string_view label) override {
        std::lock_guard lock(mutex);
        windows.erase(std::string(label));
        log.push_back(fmt::format("{}:close", label));
    }
    std::optional<bool> window_visible(std::string_view label) override {
        std::lock_guard lock(mutex);
        auto found = visible.find(label);
        // Closing a window leaves its entry in visible, so windows has to be checked too: a closed
        // window gives nullopt, not its last state.
        if (!windows.contains(label) || found == visible.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> logged() const {
        std::lock_guard lock(mutex);
        return log;
    }
    void evaluate_script(std::string_view label, std::string script) override {
        scripts.emplace_back(std::string(label), std::move(script));
    }
    void listen(std::string event, std::function<void(const Json&)> listener) override {
        listeners[std::move(event)].push_back(std::move(listener));
    }
    void emit(std::string_view event, const Json& payload) override {
        {
            // The lock ends with this inner block, before the listeners run. The mutex is not
            // recursive, so a listener that called show_window() under it would deadlock.
            std::lock_guard lock(mutex);
            log.push_back(fmt::format("event:{}", event));
        }
        // With no listener for the event, operator[] creates an empty list and the loop does
        // nothing.
        for (auto& listener : listeners[std::string(event)]) listener(payload);
    }
    void show_message(MessageDialog dialog, std::function<void(std::string)> done) override {
        log.push_back(fmt::format("message:{}:{}:{}", dialog.window, dialog.buttons, dialog.message));
        done(message_answer);
    }
    void show_open(OpenDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        log.push_back(fmt::format("open:{}:{}:{}", dialog.directory, dialog.multiple, dialog.filters.size()));
        done(open_answer);
    }
    void show_save(SaveDialogRequest dialog, std::function<void(std::optional<std::string>)> done) override {
        log.push_back(fmt::format("save:{}", dialog.suggested_name));
        // Passes no path, whatever the request, so callers take their no-file branch.
        done(std::nullopt);
    }
    void exit(int status) override {
        // Control returns to the caller, so code after an exit request still runs in a test.
        ++exits;
        log.push_back(fmt::format("exit:{}", status));
    }
    void restart() override { ++restarts; }
    const AppContext& context() const override { return context_; }

private:
    AppContext context_;
};

}  // namespace velmora::shell::testing

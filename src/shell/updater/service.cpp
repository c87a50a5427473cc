/*
 * Answers the pages' two update commands, doing the quick checks on the calling thread and the
 * network work on a detached one. A check tries the configured endpoints in order and stores the
 * release it finds under a new number; an install takes that number back and looks the release up,
 * so the page never supplies an address or signature. The mutex guards the stored releases and the
 * number counter, while an atomic flag admits one install at a time. Progress reaches the page as
 * scripts, and the final answer goes through the call's respond function.
 */
#include "shell/updater/service.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "shell/updater/http.hpp"

namespace velmora::shell::updater {
namespace {

using Clock = std::chrono::steady_clock;

// The page hears of the download through a function its update module defines.
std::string event_script(std::int64_t channel, const Json& event) {
    // The `&&` makes the script do nothing on a page that has not defined the function.
    return fmt::format("window.__velmoraUpdaterEvent && window.__velmoraUpdaterEvent({}, {});", channel,
                       dump_json(event));
}

// A missing key, a fraction and a number written as text all give none, so callers handle them
// alike.
std::optional<std::int64_t> integer_of(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

Result<PublicKey> configured_key(const Shell& shell) {
    auto key = read_public_key(shell.context().updater.pubkey);
    if (!key) return fail("the update key is unusable: " + key.error());
    return key;
}

}  // namespace

void UpdaterService::handle(Shell& shell, PluginCall call) {
    if (call.command == "check") return check(shell, std::move(call));
    if (call.command == "download_and_install") return download_and_install(shell, std::move(call));
    // The pages use only the two commands above.
    call.respond(fail(fmt::format("plugin:updater|{} is not available", call.command)));
}

void UpdaterService::check(Shell& shell, PluginCall call) {
    UpdateLimits limits = limits_;
    // The page may ask for a shorter wait, never a longer one.
    if (auto timeout = integer_of(call.arguments, "timeout"); timeout && *timeout > 0)
        limits.check_timeout = std::min(limits.check_timeout, std::chrono::milliseconds(*timeout));
    const AppContext& context = shell.context();
    if (context.updater.endpoints.empty()) return call.respond(fail(std::string("no update endpoint is configured")));
    auto key = configured_key(shell);
    if (!key) return call.respond(fail(std::move(key.error())));
    // The thread outlives this call, so it takes copies of the endpoints, version, key and limits,
    // and `self` keeps the service alive until it ends. `respond` is moved out last, after the
    // early returns that use it.
    std::thread([self = shared_from_this(), endpoints = context.updater.endpoints, current = context.version,
                 key = *key, limits, respond = std::move(call.respond)] {
        std::string failure;
        for (const std::string& endpoint : endpoints) {
            auto found = check_for_update(endpoint, current, self->platform_, key, limits);
            if (!found) {
                // Only the latest failure is kept. The list is not empty here, so the answer after
                // the loop has a message whenever every endpoint failed.
                failure = found.error();
                continue;
            }
            // An endpoint that answers with nothing newer ends the search; later endpoints are
            // tried only after a failure.
            if (!*found) return respond(Reply::null());
            const Release& release = **found;
            std::int64_t rid;
            {
                // The lock covers just the numbering and storing, not the fetch. Numbers start at
                // 1 and entries are not erased, so the page can retry a failed install with the
                // same rid.
                std::lock_guard lock(self->mutex_);
                rid = self->next_rid_++;
                self->releases_[rid] = release;
            }
            return respond(Reply::json(Json{{"rid", rid},
                                            {"currentVersion", current},
                                            {"version", release.version},
                                            {"date", release.date},
                                            {"body", release.notes}}));
        }
        respond(fail(std::move(failure)));
    }).detach();
}

void UpdaterService::download_and_install(Shell& shell, PluginCall call) {
    const auto rid = integer_of(call.arguments, "rid");
    const auto channel = integer_of(call.arguments, "onEvent");
    if (!rid || !channel) return call.respond(fail(std::string("download_and_install needs `rid` and `onEvent`")));
    std::optional<Release> release;
    {
        // The release is copied out so that the lock is not held during the download.
        std::lock_guard lock(mutex_);
        if (auto found = releases_.find(*rid); found != releases_.end()) release = found->second;
    }
    if (!release) return call.respond(fail(std::string("no such update; check again")));
    if (target_.empty()) return call.respond(fail(std::string("the program's own file is unknown")));
    auto key = configured_key(shell);
    if (!key) return call.respond(fail(std::move(key.error())));
    // This comes after the other refusals, so none of them leaves the flag set. The exchange tests
    // and sets in one step: of two simultaneous calls, one sees false and goes on.
    if (installing_.exchange(true)) return call.respond(fail(std::string("an update is already being installed")));

    std::thread([self = shared_from_this(), &shell, release = *release, key = *key, channel = *channel,
                 window = call.window, respond = std::move(call.respond)] {
        auto send = [&](const Json& event) { shell.evaluate_script(window, event_script(channel, event)); };
        // Progress goes to the page about ten times a second, not once per chunk.
        std::size_t pending = 0;
        Clock::time_point last{};
        // Sends the bytes gathered since the last event. If chunks of 16384 bytes arrive 0, 40 and
        // 110 ms after Started, the third triggers a single event with chunkLength 49152.
        auto flush = [&] {
            if (pending == 0) return;
            send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
            pending = 0;
            last = Clock::now();
        };
        DownloadEvents events;
        events.started = [&](std::optional<std::uint64_t> length) {
            Json data = Json::object();
            if (length) data["contentLength"] = *length;
            send(Json{{"event", "Started"}, {"data", data}});
            last = Clock::now();
        };
        events.progress = [&](std::size_t bytes) {
            pending += bytes;
            if (Clock::now() - last >= std::chrono::milliseconds(100)) flush();
        };
        events.finished = [&] {
            // The remainder goes out first, so the chunk lengths add up to all bytes reported
            // before the page hears Finished.
            flush();
            send(Json{{"event", "Finished"}});
        };
        // The namespace is spelled out because the plain name would find this class's own method.
        Status done = updater::download_and_install(release, key, self->target_, self->limits_, events);
        // Cleared before the answer, so a page that retries as soon as it hears of a failure is
        // not refused.
        self->installing_ = false;
        respond(done ? Answer(Reply::null()) : Answer(fail(done.error())));
    }).detach();
}

}  // namespace velmora::shell::updater

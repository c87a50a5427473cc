// The updater plugin's commands for the pages:
//   check {timeout?}                -> null, or {rid, currentVersion, version, date, body}
//   download_and_install {rid, onEvent}
//                                    -> null once installed; meanwhile the page's
//                                       window.__velmoraUpdaterEvent(onEvent, event) is called
//                                       with {event:"Started", data:{contentLength?}},
//                                       {event:"Progress", data:{chunkLength}}, {event:"Finished"}.
// The endpoint and key come from the application context; the package's address
// and signature only ever come from a manifest this process fetched (by rid).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"
#include "shell/updater/updater.hpp"

namespace velmora::shell::updater {

class UpdaterService : public std::enable_shared_from_this<UpdaterService> {
public:
    UpdaterService(std::filesystem::path target, UpdateLimits limits, std::string platform)
        : target_(std::move(target)), limits_(limits), platform_(std::move(platform)) {}

    // Answers one plugin call; network work runs on a thread of its own.
    void handle(Shell& shell, PluginCall call);

private:
    void check(Shell& shell, PluginCall call);
    void download_and_install(Shell& shell, PluginCall call);

    const std::filesystem::path target_;
    const UpdateLimits limits_;
    const std::string platform_;
    std::mutex mutex_;
    std::int64_t next_rid_ = 1;
    std::map<std::int64_t, Release> releases_;  // offered by a check, by rid
    std::atomic<bool> installing_{false};
};

}  // namespace velmora::shell::updater

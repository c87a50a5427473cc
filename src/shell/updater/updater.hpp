// The program's self-update on Linux: read the manifest at the update endpoint,
// offer a newer version, download its package (the new executable), check the
// package's minisign signature, and put it in place of the running executable.
//
// The manifest is JSON:
//   {"version": "1.0.2", "notes": "...", "pub_date": "2025-01-31T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
// `notes` and `pub_date` may be absent. `version` is not signed itself: the
// signature's trusted comment must be exactly "velmora " followed by it (as
// `minisign -S ... -t "velmora 1.0.2"` writes it), so a signed old release cannot
// be offered under a newer number.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/updater/minisign.hpp"

namespace velmora::shell::updater {

struct UpdateLimits {
    bool https_only = true;
    std::chrono::milliseconds check_timeout{30000};  // the whole manifest request
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds stall_timeout{30000};                        // no byte of the package for this long
    std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};  // the whole package request
    std::uint64_t max_manifest_bytes = 1 << 20;
    std::uint64_t max_package_bytes = 256ull << 20;
};

// What the shipped program uses; nothing outside the program changes it.
UpdateLimits shipped_limits();

// An offered version, as the manifest describes it for this platform.
struct Release {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

// The manifest's name of this platform, for example "linux-x86_64".
std::string_view current_platform();

// The trusted comment that a release of `version` must be signed with.
std::string release_comment(std::string_view version);

// Reads a manifest: the offered release for `platform` when its version is newer
// than `current_version`, none when it is not; a malformed manifest, an address
// the limits refuse, a signature not made with `key`, or one whose trusted
// comment is not release_comment(version) is a failure.
Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view current_version,
                                             std::string_view platform, const PublicKey& key,
                                             const UpdateLimits& limits);

// Fetches the manifest at `endpoint` and reads it.
Result<std::optional<Release>> check_for_update(std::string_view endpoint, std::string_view current_version,
                                                std::string_view platform, const PublicKey& key,
                                                const UpdateLimits& limits);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> length)> started;
    std::function<void(std::size_t bytes)> progress;
    std::function<void()> finished;  // the whole package has arrived
};

// Whether a package is an executable for this machine: an ELF file of this
// machine's class, byte order and architecture whose headers and loadable
// segments lie within its size.
Status check_executable(std::span<const std::uint8_t> package);

// Puts a signed executable (see check_executable) in place of `target`: written
// beside it under a temporary name, checked again as written, made executable and renamed over the
// target in one step. On any failure the target is unchanged and the temporary
// file is gone.
Status install_executable(const std::filesystem::path& target, std::span<const std::uint8_t> package,
                          const Signature& signature, const PublicKey& key);

// Downloads the release's package, then install_executable: a package whose
// signature does not verify against `key`, or whose trusted comment does not name
// the release's version, is never written.
Status download_and_install(const Release& release, const PublicKey& key, const std::filesystem::path& target,
                            const UpdateLimits& limits, const DownloadEvents& events);

// The running program's executable, resolved at the first call. Call it early:
// once the file has been replaced the system names the old one "(deleted)".
const std::filesystem::path& running_executable();

}  // namespace velmora::shell::updater

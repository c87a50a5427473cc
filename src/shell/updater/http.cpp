/*
 * Fetches one address into memory and blocks the calling thread until the transfer ends. `fetch`
 * checks the scheme, gets the process-wide table of libcurl functions and runs a transfer whose
 * state lives on its own stack. libcurl hands the body to `on_write` chunk by chunk; before the
 * first chunk is kept, `start_body` judges status and announced size. Either can stop the transfer
 * by leaving a reason in `refusal`, which `fetch` reports ahead of libcurl's own error. The
 * caller's events run inside this call, on the same thread.
 */
#include "shell/updater/http.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <type_traits>

#include <curl/curl.h>
#include <fmt/format.h>

namespace velmora::shell::updater {
namespace {

// libcurl is opened with the first transfer, on the thread that makes it, not when
// the program starts: with the TLS and directory libraries it pulls in it takes
// milliseconds to load, and only the updater uses it.
struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    // Being variadic, this converts nothing to the type an option expects: numbers must be passed
    // as `long` or `curl_off_t` exactly, hence the 1L and the casts in `fetch`.
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
};

const CurlApi* open_curl() {
    // RTLD_NOW resolves the symbols at once, so an unusable library shows here and not in the
    // middle of a transfer.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto* api = new CurlApi{};
    bool complete = true;
    // The symbol is cast to whatever type the slot has, so a slot's signature must match
    // libcurl's. One missing name leaves `complete` false for good, and `global_init`, perhaps
    // null, is then not called.
    auto bind = [&](auto& slot, const char* name) {
        void* symbol = dlsym(library, name);
        complete = complete && symbol != nullptr;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(api->global_init, "curl_global_init");
    bind(api->easy_init, "curl_easy_init");
    bind(api->easy_setopt, "curl_easy_setopt");
    bind(api->easy_perform, "curl_easy_perform");
    bind(api->easy_getinfo, "curl_easy_getinfo");
    bind(api->easy_cleanup, "curl_easy_cleanup");
    bind(api->easy_strerror, "curl_easy_strerror");
    if (!complete || api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        delete api;
        return nullptr;  // the library stays loaded; it is not opened again
    }
    return api;
}

// The library for the whole process, opened once; null when it cannot be used.
const CurlApi* curl() {
    // Initialised once even when threads race for it. A null result is kept too, so a failed load
    // is not tried again.
    static const CurlApi* api = open_curl();
    return api;
}

struct Transfer {
    CURL* curl = nullptr;
    const FetchLimits* limits = nullptr;
    const FetchEvents* events = nullptr;
    std::vector<std::uint8_t> body;
    bool started = false;
    std::string refusal;  // why the write callback stopped the transfer
};

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() + 3) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return url.substr(scheme.size(), 3) == "://";
}

// Runs once the final answer's headers are in: its status and announced size.
bool start_body(Transfer& transfer) {
    // Set before the checks, so a refused answer is not judged a second time.
    transfer.started = true;
    long status = 0;
    curl()->easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        transfer.refusal = fmt::format("the server answered with status {}", status);
        return false;
    }
    // Stays negative when the server announces no size. The sign is tested before the cast, as -1
    // would turn into a huge unsigned number.
    curl_off_t length = -1;
    curl()->easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > transfer.limits->max_bytes) {
        transfer.refusal = fmt::format("the answer is larger than {} bytes", transfer.limits->max_bytes);
        return false;
    }
    if (transfer.events->started)
        transfer.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                             : std::nullopt);
    return true;
}

// libcurl treats a return value other than the chunk's size as an error, so 0 stops the transfer.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.started && !start_body(transfer)) return 0;
    // Needed besides the announced size, which may be absent. With a limit of 10 and 8 bytes held,
    // a chunk of 2 fits and one of 3 is refused whole.
    if (transfer.body.size() + bytes > transfer.limits->max_bytes) {
        transfer.refusal = fmt::format("the answer is larger than {} bytes", transfer.limits->max_bytes);
        return 0;
    }
    transfer.body.insert(transfer.body.end(), data, data + bytes);
    if (transfer.events->received && bytes > 0) transfer.events->received(bytes);
    return bytes;
}

}  // namespace

Status check_address(std::string_view url, const FetchLimits& limits) {
    if (starts_with_scheme(url, "https")) return {};
    if (!limits.https_only && starts_with_scheme(url, "http")) return {};
    return fail(fmt::format("refused address (only {} is allowed): {}", limits.https_only ? "https" : "http or https",
                            url.substr(0, 200)));
}

Result<std::vector<std::uint8_t>> fetch(std::string_view url, const FetchLimits& limits, const FetchEvents& events) {
    VCHECK(check_address(url, limits));
    const CurlApi* api = curl();
    CURL* handle = api != nullptr ? api->easy_init() : nullptr;
    if (handle == nullptr) return fail(std::string("the HTTP client could not start"));
    Transfer transfer{handle, &limits, &events, {}, false, {}};
    const char* protocols = limits.https_only ? "https" : "http,https";
    // A view need not end in a NUL, which libcurl expects.
    const std::string address(url);
    char error[CURL_ERROR_SIZE] = {};

    api->easy_setopt(handle, CURLOPT_URL, address.c_str());
    api->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects do not pass through `check_address`; this list keeps them to the same schemes.
    api->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    api->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    api->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    api->easy_setopt(handle, CURLOPT_USERAGENT, "velmora-updater/" VELMORA_VERSION);
    api->easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    api->easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
    api->easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // libcurl takes 0 as no limit; a `max_bytes` of 0 is then enforced by the write callback.
    api->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    api->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (limits.total_timeout.count() > 0)
        api->easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    if (limits.stall_timeout.count() > 0) {
        api->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // libcurl counts whole seconds here: 2500 ms becomes 2, and 500 ms is raised from 0 to 1.
        api->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(limits.stall_timeout.count() / 1000)));
    }

    const CURLcode code = api->easy_perform(handle);
    // Without a body `on_write` may not have run, and an empty 404 would pass as success. This
    // must precede the cleanup, since it still queries the handle.
    if (code == CURLE_OK && !transfer.started) start_body(transfer);  // an empty body
    api->easy_cleanup(handle);
    // Comes first because libcurl reports a stopped callback merely as a write error.
    if (!transfer.refusal.empty()) return fail(transfer.refusal);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return fail(fmt::format("the answer is larger than {} bytes", limits.max_bytes));
    if (code != CURLE_OK)
        return fail(
            fmt::format("fetching {} failed: {}", address.substr(0, 200), error[0] ? error : api->easy_strerror(code)));
    return std::move(transfer.body);
}

}  // namespace velmora::shell::updater

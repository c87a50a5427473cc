#include "shell/updater/http.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace velmora::shell::updater {
namespace {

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
    transfer.started = true;
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        transfer.refusal = fmt::format("the server answered with status {}", status);
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > transfer.limits->max_bytes) {
        transfer.refusal = fmt::format("the answer is larger than {} bytes", transfer.limits->max_bytes);
        return false;
    }
    if (transfer.events->started)
        transfer.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                             : std::nullopt);
    return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.started && !start_body(transfer)) return 0;
    if (transfer.body.size() + bytes > transfer.limits->max_bytes) {
        transfer.refusal = fmt::format("the answer is larger than {} bytes", transfer.limits->max_bytes);
        return 0;
    }
    transfer.body.insert(transfer.body.end(), data, data + bytes);
    if (transfer.events->received && bytes > 0) transfer.events->received(bytes);
    return bytes;
}

}  // namespace

void init_http() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status check_address(std::string_view url, const FetchLimits& limits) {
    if (starts_with_scheme(url, "https")) return {};
    if (!limits.https_only && starts_with_scheme(url, "http")) return {};
    return fail(fmt::format("refused address (only {} is allowed): {}", limits.https_only ? "https" : "http or https",
                            url.substr(0, 200)));
}

Result<std::vector<std::uint8_t>> fetch(std::string_view url, const FetchLimits& limits, const FetchEvents& events) {
    VCHECK(check_address(url, limits));
    init_http();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail(std::string("the HTTP client could not start"));
    Transfer transfer{curl, &limits, &events, {}, false, {}};
    const char* protocols = limits.https_only ? "https" : "http,https";
    const std::string address(url);
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "velmora-updater/" VELMORA_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (limits.total_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    if (limits.stall_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(limits.stall_timeout.count() / 1000)));
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK && !transfer.started) start_body(transfer);  // an empty body
    curl_easy_cleanup(curl);
    if (!transfer.refusal.empty()) return fail(transfer.refusal);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return fail(fmt::format("the answer is larger than {} bytes", limits.max_bytes));
    if (code != CURLE_OK)
        return fail(fmt::format("fetching {} failed: {}", address.substr(0, 200), error[0] ? error : curl_easy_strerror(code)));
    return std::move(transfer.body);
}

}  // namespace velmora::shell::updater

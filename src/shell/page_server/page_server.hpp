// The page server: the embedded pages and the command road over loopback HTTP, for
// browser tests and for developing the pages against the real core. A developer
// tool; the shipped program never listens on a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/assets.hpp"
#include "shell/uploads.hpp"

namespace velmora::shell {

struct HttpRequest {
    std::string method;
    std::string target;  // "/ipc/list_categories?x" as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or none.
    const std::string* header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Parses the head of a request ("GET / HTTP/1.1\r\nHost: ...\r\n\r\n", without the
// body); none when it is malformed.
std::optional<HttpRequest> parse_request_head(std::string_view head);

// The most a request body may hold: a call's JSON arguments (a product picture
// as an array of numbers is the largest, 2 MiB), or one part of a call's bytes.
inline constexpr std::size_t kMaxJsonBody = std::size_t{4} * 1024 * 1024;
// Connections served at once. A further one takes the place of a connection that
// waits idle between requests; when none does, it is answered 503 and closed.
inline constexpr std::size_t kMaxConnections = 32;

// What the head of a request allows: the refusal to send at once, before any of
// the body is read, or how many body bytes to read.
struct Admission {
    std::optional<HttpResponse> refusal;
    std::size_t body_length = 0;
};

class PageServer {
public:
    PageServer(const AssetTable& assets, Dispatcher& dispatcher, std::uint16_t port, std::string app_name,
               std::string app_version);

    // Checks the head alone: host, origin, method, target, content type and length.
    Admission admit(const HttpRequest& head) const;

    // The whole answer to one request (its head is checked again first).
    HttpResponse handle(const HttpRequest& request);

    std::string origin() const { return "http://" + host_; }

    // Calls whose bytes are still being sent in parts.
    std::size_t open_uploads() const { return uploads_.open(); }

private:
    HttpResponse call(std::string_view name, Payload payload);
    HttpResponse take_part(std::string_view name, const HttpRequest& request);

    const AssetTable& assets_;
    Dispatcher& dispatcher_;
    std::string host_;  // "127.0.0.1:PORT"
    std::string app_name_, app_version_;
    Uploads uploads_;
};

// Serves on 127.0.0.1 until the process ends, at most kMaxConnections at once.
// `port` 0 picks a free one; `ready` gets the bound port before the first request
// is taken.
Status serve_pages(const AssetTable& assets, Dispatcher& dispatcher, std::uint16_t port, std::string app_name,
                   std::string app_version, const std::function<void(std::uint16_t)>& ready);

}  // namespace velmora::shell

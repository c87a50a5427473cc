// The page server: the embedded pages and the command road over loopback HTTP, for
// browser tests and for developing the pages against the real core. A developer
// tool; the shipped program never listens on a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/assets.hpp"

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

class PageServer {
public:
    PageServer(const AssetTable& assets, Dispatcher& dispatcher, std::uint16_t port, std::string app_name,
               std::string app_version);

    // The whole answer to one request.
    HttpResponse handle(const HttpRequest& request);

    std::string origin() const { return "http://" + host_; }

private:
    HttpResponse call(std::string_view name, std::string body);

    const AssetTable& assets_;
    Dispatcher& dispatcher_;
    std::string host_;  // "127.0.0.1:PORT"
    std::string app_name_, app_version_;
};

// Serves on 127.0.0.1 until the process ends. `port` 0 picks a free one; `ready`
// gets the bound port before the first request is taken.
Status serve_pages(const AssetTable& assets, Dispatcher& dispatcher, std::uint16_t port, std::string app_name,
                   std::string app_version, const std::function<void(std::uint16_t)>& ready);

}  // namespace velmora::shell

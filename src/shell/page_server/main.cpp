// velmora-page-server --data-dir DIR --port N
// Serves the embedded pages and answers POST /ipc/<command> on 127.0.0.1 with the
// program's own dispatcher over the data folder DIR. Port 0 picks a free port; the
// first line printed is "listening on http://127.0.0.1:PORT".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/setup.hpp"
#include "shell/command_table.hpp"
#include "shell/config.hpp"
#include "shell/page_server/page_server.hpp"

namespace {

// No windows here: window requests go nowhere, and nothing is opened on the desktop.
class PageServerHost final : public velmora::Host {
public:
    void set_window_title(std::string_view, std::string_view) override {}
};

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --data-dir DIR --port N\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir;
    long port = -1;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        if (flag == "--data-dir") data_dir = argv[++i];
        else if (flag == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0') return usage(argv[0]);
        } else return usage(argv[0]);
    }
    if (data_dir.empty() || port < 0 || port > 65535) return usage(argv[0]);

    auto database = velmora::prepare_data(std::filesystem::absolute(data_dir));
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return 1;
    }
    velmora::Dispatcher dispatcher(velmora::shell::program_commands());
    PageServerHost host;
    dispatcher.set_host(&host);
    dispatcher.manage(*database);

    const auto context = velmora::shell::build_app_context(velmora::shell::embedded_assets());
    auto served =
        velmora::shell::serve_pages(velmora::shell::embedded_assets(), dispatcher, static_cast<std::uint16_t>(port),
                                    context.product_name, context.version, [](std::uint16_t bound) {
                                        std::printf("listening on http://127.0.0.1:%u\n", bound);
                                        std::fflush(stdout);
                                    });
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
}

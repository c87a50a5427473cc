// The default ten-year shop of the benchmarks and the timing of one command on it.
#include "large_shop.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::bench {

std::filesystem::path default_shop() {
    auto data_dir = cached_shop(VELMORA_BENCH_SHOPS, ShopSize{});
    if (!data_dir) {
        std::fprintf(stderr, "%s\n", data_dir.error().c_str());
        std::exit(1);
    }
    return *data_dir;
}

LargeShop& large_shop() {
    static LargeShop instance;
    return instance;
}

std::string run_command(benchmark::State& state, Dispatcher& dispatcher, const char* command, const std::string& args) {
    std::string text;
    for (auto _ : state) {
        auto answer = dispatcher.call(command, args);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return {};
        }
        text = answer->text();
    }
    return text;
}

}  // namespace velmora::bench

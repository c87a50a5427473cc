// The default ten-year shop as the benchmarks use it: kept in the build folder's
// bench/shops, opened for commands, and a command timed on it.
#pragma once

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/dispatcher.hpp"
#include "database/database.hpp"
#include "shop_generator.hpp"

namespace velmora::bench {

// The data folder of the default ten-year shop, kept in the build folder's
// bench/shops. Ends the process when the shop cannot be made.
std::filesystem::path default_shop();

// The default shop opened for commands: its state registered with a dispatcher
// of every core command.
struct LargeShop {
    Database database{default_shop()};
    Dispatcher dispatcher{core_commands()};
    LargeShop() { dispatcher.manage(database); }
};

// The one LargeShop of the process, opened on first use.
LargeShop& large_shop();

// Calls the command once per iteration of the benchmark and writes each answer's
// JSON text; gives the last text, or nothing when the call failed (the benchmark
// then stops with the error).
std::string run_command(benchmark::State& state, Dispatcher& dispatcher, const char* command, const std::string& args);

}  // namespace velmora::bench

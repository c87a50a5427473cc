// Prints the data folder of the generated ten-year shop, building it on first
// use, for the pages' benchmarks.
#include <cstdio>

#include "large_shop.hpp"

int main() {
    std::printf("%s\n", velmora::bench::default_shop().c_str());
    return 0;
}

// Process entry: prepares the data folder and the databases.
#include <cstdio>

#include "app/setup.hpp"

int main() {
    auto data_dir = velmora::resolve_data_dir();
    if (!data_dir) {
        std::fprintf(stderr, "خطا در اجرای برنامه ولمورا: %s\n", data_dir.error().c_str());
        return 1;
    }
    auto database = velmora::prepare_data(*data_dir);
    if (!database) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     database.error().c_str());
        return 1;
    }
    std::printf("velmora %s: data in %s\n", VELMORA_VERSION, database->data_dir.c_str());
    return 0;
}

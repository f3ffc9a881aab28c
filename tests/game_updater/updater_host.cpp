// A stand-in launcher for one test: starts the update worker through GameUpdater, prints the worker's
// process id and stays until it is killed. Arguments: <launcher executable> <root folder> <entries...>.
#include "core/game_updater/game_updater.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <launcher> <root> <entry>...\n", argv[0]);
        return 2;
    }
    tw::game_updater::GameUpdater updater(argv[1], argv[2]);
    updater.init_updatelist(std::vector<std::string>(argv + 3, argv + argc));
    updater.start();
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

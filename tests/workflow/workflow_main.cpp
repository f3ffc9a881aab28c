// The workflow tests' executable is also the launcher's worker executable: the update worker and the
// torrent-file fetcher are started from it, as from the launcher.
#include "app/worker_dispatch.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (const auto worker_status =
            tw::app::run_worker_if_requested(std::vector<std::string>(argv, argv + argc)))
        return *worker_status;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

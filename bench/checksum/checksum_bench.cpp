// Prints checksum_md5 of one file like md5sum does, then our peak resident memory on standard error.
#include "core/common/digests.h"

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto digest = tw::common::checksum_md5(argv[1]);
    if (!digest) {
        std::fprintf(stderr, "checksum_md5 failed for %s\n", argv[1]);
        return 1;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[1]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}

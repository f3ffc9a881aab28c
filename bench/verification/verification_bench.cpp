// Runs one verification of a prepared game folder and prints its time.
// Usage: tw_verification_bench hash|quick <root folder> <packs_info.json>
//   hash:  the forced verification (every pack hashed); the game folder is extracted and the record written.
//   quick: the verification without force; it must succeed on the record alone.
#include "core/logging/log.h"
#include "core/verification/verification.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

class NoDownloads : public tw::main_utils::DownloadListSink
{
public:
    void init_download_list(const std::vector<std::string>& file_list) override
    {
        planned = file_list.size();
    }
    void set_game_version(const tw::common::RecordValue&, double) override {}
    std::size_t planned = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::string(argv[1]) != "hash" && std::string(argv[1]) != "quick")) {
        std::fprintf(stderr, "usage: %s hash|quick <root folder> <packs_info.json>\n", argv[0]);
        return 2;
    }
    const bool is_force = std::string(argv[1]) == "hash";
    const std::filesystem::path root = argv[2];
    std::ifstream file(argv[3]);
    const auto packs_info = nlohmann::json::parse(file);
    const auto paths = tw::config::make_paths(root / "Tarnwick Launcher", root, root);
    tw::logging::setup({root / "bench.log"});

    NoDownloads downloads;
    int hashed = 0;
    const tw::main_utils::VerifyEnv env{
        paths,
        {[&] { return packs_info; }, [](const tw::common::RecordValue&) { return true; }},
        downloads,
    };
    // The processor time too: on a shared machine the wall time mostly measures the neighbours.
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const bool current = tw::main_utils::verify_game_integrity(
        env, [&](double) { ++hashed; }, is_force);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    tw::logging::shutdown();
    std::printf("%s %.6f s, current: %s, packs hashed: %d, entries planned: %zu, cpu %.6f s\n", argv[1],
                elapsed.count(), current ? "yes" : "no", hashed, downloads.planned, cpu);
    return current ? 0 : 1;
}

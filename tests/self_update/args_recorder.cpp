// Stand-in for a freshly started launcher: writes its argument vector and working folder, one per
// line, to the file named by TW_RECORD_ARGS (whole or not at all), then ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    const char* target = std::getenv("TW_RECORD_ARGS");
    if (!target)
        return 2;
    const std::filesystem::path path(target);
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < argc; ++i)
            out << "arg=" << argv[i] << "\n";
        out << "cwd=" << std::filesystem::current_path().string() << "\n";
        if (!out)
            return 1;
    }
    std::filesystem::rename(partial, path);
    return 0;
}

// VCDIFF deltas made by the xdelta3 program, run as a child process without a shell.
#pragma once

#include <filesystem>

namespace tw::publish {

class XdeltaEncoder
{
public:
    // Finds xdelta3 on PATH. Throws PublishError when it is not installed.
    XdeltaEncoder();
    explicit XdeltaEncoder(std::filesystem::path program) : m_program(std::move(program)) {}

    // Writes the delta that turns `source` into `target` to `delta`: standard VCDIFF without
    // secondary compression, application header or checksum ("-e -S none -A -n"), which the
    // launcher's decoder reads. Throws PublishError when xdelta3 fails.
    void encode(const std::filesystem::path& source, const std::filesystem::path& target,
                const std::filesystem::path& delta) const;

private:
    std::filesystem::path m_program;
};

} // namespace tw::publish

// Computer identifier from the network hardware address, with a random stand-in.
#include "core/common/comp_id.h"

#include "core/common/common_log.h"
#include "platform/system_figures.h"

#include <charconv>
#include <cmath>
#include <random>

namespace tw::common {

std::string get_comp_id()
{
    return detail::comp_id_from(&platform::hardware_address);
}

namespace detail {

std::string comp_id_from(const std::function<std::uint64_t()>& read_address)
{
    try {
        return std::to_string(read_address());
    } catch (const std::exception& error) {
        log()->error("Failed getnode: {}", error.what());
    }
    std::random_device seed;
    std::mt19937_64 generator(seed());
    double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(generator);
    // Rounding in the distribution can reach the upper bound (LWG 2524).
    if (fraction >= 1.0)
        fraction = std::nextafter(1.0, 0.0);
    // The shortest text that reads back as the same number.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), fraction).ptr;
    return "R" + std::string(text, end);
}

} // namespace detail
} // namespace tw::common

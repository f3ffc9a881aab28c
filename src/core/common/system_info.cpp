// Platform and environment descriptions.
#include "core/common/system_info.h"

#include "core/startup/main_utils.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <thread>

namespace tw::common {
namespace {

std::string render_env(const std::vector<std::pair<std::string, std::optional<std::string>>>& env)
{
    std::string out = "[";
    for (size_t i = 0; i < env.size(); ++i) {
        if (i)
            out += ", ";
        out += "('" + env[i].first + "', " + (env[i].second ? "'" + *env[i].second + "'" : "None") + ")";
    }
    return out + "]";
}

} // namespace

std::pair<std::string, std::string> get_platform_info()
{
    utsname info{};
    if (uname(&info) != 0)
        return {"unknown", "unknown"};
    return {std::string(info.sysname) + "-" + info.release + "-" + info.version, info.machine};
}

std::vector<std::pair<std::string, std::optional<std::string>>> get_env_info()
{
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    for (const std::string& name : {std::string(main_utils::CA_BUNDLE_ENV), std::string("CURL_CA_BUNDLE")}) {
        const char* value = std::getenv(name.c_str());
        env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    return env;
}

std::string get_start_msg()
{
    const auto platform = get_platform_info();
    return "platform: ('" + platform.first + "', '" + platform.second + "')\nenv_info: " + render_env(get_env_info()) +
           "\nsys_info: {'cpu_count': " + std::to_string(std::thread::hardware_concurrency()) + "}";
}

} // namespace tw::common

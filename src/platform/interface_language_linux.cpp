// Linux: the locale variables in the order the C library gives them weight for messages.
#include "platform/interface_language.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tw::platform {

std::string interface_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        // "en_US.UTF-8", "ru_RU@euro", "zh_CN": the language is what comes before the territory.
        std::string code(value);
        code = code.substr(0, code.find_first_of("_.@"));
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool letters = !code.empty() && std::all_of(code.begin(), code.end(), [](unsigned char c) {
            return std::isalpha(c) != 0;
        });
        // "C" and "POSIX" name no language.
        if (!letters || code == "c" || code == "posix")
            return {};
        return code;
    }
    return {};
}

} // namespace tw::platform

// Windows: the user's interface language, as the display language chosen in the system's settings.
#include "platform/interface_language.h"

#include <windows.h>

namespace tw::platform {

std::string interface_language()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, 0) == 0)
        return {};
    // "ru-RU", "zh-Hans-CN": the language is the first subtag, plain ASCII letters.
    std::string code;
    for (const wchar_t* c = name; *c != L'\0' && *c != L'-'; ++c) {
        if (*c >= L'A' && *c <= L'Z')
            code.push_back(static_cast<char>(*c - L'A' + 'a'));
        else if (*c >= L'a' && *c <= L'z')
            code.push_back(static_cast<char>(*c));
        else
            return {};
    }
    return code;
}

} // namespace tw::platform

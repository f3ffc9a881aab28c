// Windows: frames from CaptureStackBackTrace, each named by its module and the offset within it.
#include "platform/call_stack.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace tw::platform {

std::vector<std::string> call_stack(int skip)
{
    std::array<void*, 62> addresses{}; // the call refuses more than 62 frames on older systems
    const USHORT count = CaptureStackBackTrace(
        static_cast<DWORD>(1 + skip), static_cast<DWORD>(addresses.size()), addresses.data(), nullptr);
    std::vector<std::string> frames;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        char module_path[MAX_PATH] = "?";
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(addresses[i]), &module))
            GetModuleFileNameA(module, module_path, MAX_PATH);
        const auto offset =
            reinterpret_cast<std::uintptr_t>(addresses[i]) - reinterpret_cast<std::uintptr_t>(module);
        char line[MAX_PATH + 64];
        std::snprintf(line, sizeof(line), "%s(+0x%llx) [%p]", module_path,
                      static_cast<unsigned long long>(offset), addresses[i]);
        frames.emplace_back(line);
    }
    return frames;
}

} // namespace tw::platform

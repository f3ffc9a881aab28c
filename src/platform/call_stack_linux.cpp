// Linux: frames from glibc's backtrace(), names from the dynamic symbol tables, demangled.
#include "platform/call_stack.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace tw::platform {
namespace {

// "module(mangled+0x12) [0xaddr]" with the mangled name made readable.
std::string demangle_frame(const std::string& frame)
{
    const auto open = frame.find('(');
    const auto plus = frame.find('+', open);
    // A frame without a function name has the plus sign right after the bracket, as in
    // "module(+0x12) [0xaddr]", and is returned unchanged.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return frame;
    const std::string mangled = frame.substr(open + 1, plus - open - 1);
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter. A plain C name
    // gives a nonzero status and the frame stays as it was.
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !readable)
        return frame;
    // For example, "module(_Z3foov+0x12) [0xaddr]" becomes "module(foo()+0x12) [0xaddr]".
    return frame.substr(0, open + 1) + readable.get() + frame.substr(plus);
}

} // namespace

std::vector<std::string> call_stack(int skip)
{
    std::array<void*, 64> addresses{};
    const int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
    std::vector<std::string> frames;
    // The pointers and their strings share one malloc block, so a single free releases them all.
    const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses.data(), count),
                                                               &std::free);
    if (!symbols)
        return frames;
    // Frame 0 is this function. With 10 frames and a skip of 2, frames 3 to 9 are returned; a skip
    // past the end gives an empty list.
    for (int i = 1 + skip; i < count; ++i)
        frames.push_back(demangle_frame(symbols.get()[i]));
    return frames;
}

} // namespace tw::platform

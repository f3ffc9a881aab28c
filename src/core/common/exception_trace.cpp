// Type, message and call stack of the exception being handled.
#include "core/common/exception_trace.h"

#include "base/errors.h"
#include "platform/call_stack.h"

#include <exception>
#include <typeinfo>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace tw::common {
namespace {

std::string readable_type_name(const std::type_info& type)
{
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it has to be released with free and not
    // delete.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && name)
        return name.get();
#endif
    // Reached when the name cannot be demangled or the compiler offers no such function; the text
    // is then whatever the implementation calls the type.
    return type.name();
}

// Rethrowing lets the catch clauses sort the exception by type. The first matching clause wins, so
// OsError, which adds the errno and the file name, stands before the general one.
std::string describe_exception(const std::exception_ptr& current)
{
    try {
        std::rethrow_exception(current);
    } catch (const OsError& error) {
        std::string text = readable_type_name(typeid(error)) + ": " + error.what() + " (errno " +
                           std::to_string(error.error_number());
        if (!error.filename().empty())
            text += ", file '" + error.filename() + "'";
        return text + ")";
    } catch (const std::exception& error) {
        return readable_type_name(typeid(error)) + ": " + error.what();
    } catch (...) {
#if defined(__GNUC__) || defined(__clang__)
        // For a thrown value that is no std::exception only the type can be told: `throw 5` is
        // described as "int".
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            return readable_type_name(*type);
#endif
        return "unknown exception";
    }
}

} // namespace

std::string describe_current_exception()
{
    // Null outside a handler. That case must not reach describe_exception, because rethrowing a
    // null pointer is undefined.
    const std::exception_ptr current = std::current_exception();
    std::string text = current ? describe_exception(current) : "no exception";
    text += "\nCall stack (innermost first):";
    for (const auto& frame : platform::call_stack(1))
        text += "\n  " + frame;
    return text;
}

} // namespace tw::common

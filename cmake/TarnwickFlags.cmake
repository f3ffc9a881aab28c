# Flags shared by every target of the project, carried by one INTERFACE target.
add_library(tarnwick_flags INTERFACE)
if(MSVC)
    # Sources are UTF-8; standard conformance as GCC has it.
    target_compile_options(tarnwick_flags INTERFACE /W4 /utf-8 /permissive- /Zc:__cplusplus)
    if(TARNWICK_WARNINGS_AS_ERRORS)
        target_compile_options(tarnwick_flags INTERFACE /WX)
    endif()
else()
    target_compile_options(tarnwick_flags INTERFACE -Wall -Wextra -Wpedantic
                                                     # designated initializers leave defaulted members out on purpose
                                                     -Wno-missing-field-initializers)
    if(TARNWICK_WARNINGS_AS_ERRORS)
        target_compile_options(tarnwick_flags INTERFACE -Werror)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        # GCC 12 reports overlapping copies inside libstdc++'s own string concatenation once it inlines
        # (GCC bug 105329): a false alarm in "text" + std::string of every optimised build, Linux and
        # mingw-w64 alike. Only this warning goes; the rest stay errors.
        target_compile_options(tarnwick_flags INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict>)
    endif()
endif()
if(TARNWICK_SANITIZE)
    target_compile_options(tarnwick_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
    target_link_options(tarnwick_flags INTERFACE -fsanitize=address,undefined)
endif()
if(TARNWICK_SANITIZE_THREAD)
    target_compile_options(tarnwick_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(tarnwick_flags INTERFACE -fsanitize=thread)
endif()
if(TARNWICK_DEBUG_MODE)
    target_compile_definitions(tarnwick_flags INTERFACE TARNWICK_DEBUG_MODE=1)
endif()
if(WIN32)
    target_compile_definitions(tarnwick_flags INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

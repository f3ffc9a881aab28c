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
endif()
if(TARNWICK_SANITIZE)
    target_compile_options(tarnwick_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
    target_link_options(tarnwick_flags INTERFACE -fsanitize=address,undefined)
endif()
if(TARNWICK_DEBUG_MODE)
    target_compile_definitions(tarnwick_flags INTERFACE TARNWICK_DEBUG_MODE=1)
endif()
if(WIN32)
    target_compile_definitions(tarnwick_flags INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

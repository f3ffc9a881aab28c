# The libraries that come as headers (Debian's Linux packages are headers only, usable for any target),
# as Windows code: nlohmann-json and CLI11 as they are, fmt and spdlog compiled into a library of their
# own. Shared by the check build (TarnwickWindowsCheck) and the real Windows programs
# (TarnwickWindowsSysroot). Expects _tw_headers, the build tree's folder of header links.

# Links `name` in `dir` to `target` (written once; a stale link is replaced).
function(_tw_link dir name target)
    if(NOT EXISTS "${target}")
        message(FATAL_ERROR "Windows build: ${target} is missing (see scripts/setup.sh)")
    endif()
    file(MAKE_DIRECTORY "${dir}")
    file(REMOVE "${dir}/${name}")
    file(CREATE_LINK "${target}" "${dir}/${name}" SYMBOLIC)
endfunction()

# --- Libraries that come as headers, used for real objects ------------------------------------------
set(_tw_real_headers "${_tw_headers}/header-only")
_tw_link("${_tw_real_headers}" nlohmann /usr/include/nlohmann)
_tw_link("${_tw_real_headers}" fmt /usr/include/fmt)
_tw_link("${_tw_real_headers}" spdlog /usr/include/spdlog)
_tw_link("${_tw_real_headers}" CLI /usr/include/CLI)

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED) # the mingw sysroot's zlib (libz-mingw-w64-dev)

add_library(tw_win_header_only INTERFACE)
target_include_directories(tw_win_header_only SYSTEM INTERFACE "${_tw_real_headers}")
# fmt and spdlog are compiled into libraries of their own from their headers, as the Windows packages
# deliver them: header-only spdlog would bring <windows.h> (and its CONST and MessageBox macros) into
# every source that logs, and header-only fmt costs every source its whole implementation. Debian's
# spdlog is configured for an external fmt (tweakme.h).
target_compile_definitions(tw_win_header_only INTERFACE SPDLOG_COMPILED_LIB)
add_library(tw_win_spdlog STATIC "${PROJECT_SOURCE_DIR}/cmake/spdlog_library.cpp"
                                 "${PROJECT_SOURCE_DIR}/cmake/fmt_library.cpp")
target_include_directories(tw_win_spdlog SYSTEM PUBLIC "${_tw_real_headers}")
target_compile_definitions(tw_win_spdlog PUBLIC SPDLOG_COMPILED_LIB)
target_link_libraries(tw_win_header_only INTERFACE tw_win_spdlog ZLIB::ZLIB Threads::Threads)
add_library(nlohmann_json::nlohmann_json ALIAS tw_win_header_only)
add_library(spdlog::spdlog ALIAS tw_win_header_only)
add_library(CLI11::CLI11 ALIAS tw_win_header_only)

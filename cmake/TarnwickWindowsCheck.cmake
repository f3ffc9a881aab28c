# The Windows check build (preset `windows`, mingw-w64 on Linux). Debian has mingw-w64 builds of zlib
# only; Qt, libcurl, OpenSSL, libzip and libtorrent exist for Linux alone. So:
#
#  - the platform layer, and every source of src/ and of the shipped tools that needs no more than
#    zlib and the libraries that come as headers (nlohmann-json, CLI11, and fmt and spdlog, compiled
#    here from their headers), compile to real Windows objects;
#  - every other source is compiled with -fsyntax-only against the Linux packages' headers, reached
#    through a folder of links that holds only those libraries (never /usr/include itself, whose C
#    library headers would hide a POSIX call in Windows code);
#  - the platform tests link with the platform layer, the worker host and the header-only core
#    pieces into one Windows executable (GoogleTest built from /usr/src/googletest) that CTest runs
#    under wine64.
#
# Every source is checked: the list below names the syntax-only ones with the library that keeps them
# from being objects; all others must compile as objects (a new file that needs one of those libraries
# fails there until it is added below).

if(NOT (WIN32 AND MINGW))
    message(FATAL_ERROR "TARNWICK_WINDOWS_CHECK needs the mingw-w64 toolchain "
                        "(cmake --preset windows, cmake/toolchains/mingw-w64.cmake)")
endif()

set(_tw_src "${PROJECT_SOURCE_DIR}")
set(_tw_headers "${CMAKE_BINARY_DIR}/windows-headers")
set(_tw_multiarch /usr/include/x86_64-linux-gnu)

include(TarnwickWindowsHeaders) # _tw_link, nlohmann-json, fmt, spdlog and CLI11 for real objects

# --- Headers of the libraries that exist for Linux only, used for the syntax check ------------------
# Their platform configuration headers were generated for x86_64 Linux: Qt's qconfig.h and
# qtcore-config.h, OpenSSL's configuration.h and opensslconf.h, curl's curlver.h/system.h and
# libzip's zipconf.h. They are used as they are (they select Windows code by _WIN32 themselves where it
# matters); the exceptions are worked around by definitions on the syntax target below, never by
# changing our code.
set(_tw_syntax_headers "${_tw_headers}/linux-only")
set(_tw_qt "${_tw_multiarch}/qt5")
_tw_link("${_tw_syntax_headers}" qt5 "${_tw_qt}")
_tw_link("${_tw_syntax_headers}" curl "${_tw_multiarch}/curl")
_tw_link("${_tw_syntax_headers}" zip.h /usr/include/zip.h)
_tw_link("${_tw_syntax_headers}" zipconf.h /usr/include/zipconf.h)
_tw_link("${_tw_syntax_headers}" libtorrent /usr/include/libtorrent)
_tw_link("${_tw_syntax_headers}" boost /usr/include/boost)
# OpenSSL splits its headers between /usr/include/openssl and the multiarch configuration headers.
file(GLOB _tw_openssl_headers /usr/include/openssl/*.h ${_tw_multiarch}/openssl/*.h)
foreach(header IN LISTS _tw_openssl_headers)
    get_filename_component(name "${header}" NAME)
    _tw_link("${_tw_syntax_headers}/openssl" "${name}" "${header}")
endforeach()

# --- Build settings, layers' include root -----------------------------------------------------------
# Every header is reached through its path below src/ (the Linux build enforces the layer direction).
add_library(tw_win_sources INTERFACE)
target_include_directories(tw_win_sources INTERFACE "${_tw_src}/src" "${_tw_src}/tools/cli" "${_tw_src}/tools/publish")
target_link_libraries(tw_win_sources INTERFACE tarnwick_flags tw_win_header_only)
if(TARNWICK_ALLOW_SETTINGS_OVERRIDE)
    target_compile_definitions(tw_win_sources INTERFACE TARNWICK_ALLOW_SETTINGS_OVERRIDE=1)
endif()

# --- The platform layer: real objects ---------------------------------------------------------------
# The base layer names Qt's window class after the Qt version the launcher is built with.
file(STRINGS "${_tw_qt}/QtCore/qconfig.h" _tw_qt_version_line REGEX "define QT_VERSION_STR")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" Qt5Core_VERSION "${_tw_qt_version_line}")
add_subdirectory(src/base)
add_subdirectory(src/platform)
target_link_libraries(tarnwick_platform PUBLIC tw_win_header_only)

# --- Sources that need a library with no mingw build: syntax check only -----------------------------
set(TW_WINDOWS_SYNTAX_ONLY
    # Qt
    src/app/app_loop.cpp
    src/app/entry_point.cpp
    src/app/qt_log_bridge.cpp
    src/core/diagnostics/diag_thread.cpp
    src/core/workflow/game_thread.cpp
    src/core/workflow/launcher_services.cpp
    src/core/workflow/main_thread.cpp
    src/core/workflow/workflow_progress.cpp
    tools/cli/update_command.cpp
    tools/cli/update_front.cpp
    tools/cli/status_line.cpp
    # libcurl
    src/core/http/curl_support.cpp
    src/core/http/request.cpp
    src/core/http/url_join.cpp
    src/core/web/error_report.cpp
    src/core/web/external_ip.cpp
    src/core/web/head_probes.cpp
    src/core/web/torrent_fetch.cpp
    src/core/downloads/segmented_downloader.cpp
    # OpenSSL
    src/core/common/digests.cpp
    src/core/common/signatures.cpp
    src/core/records/aescrypt.cpp
    src/core/records/record_file.cpp
    # libzip
    src/core/common/zip_reader.cpp
    src/core/game_updater/update_worker.cpp
    tools/publish/gamedir_archive.cpp
    # libtorrent
    src/core/downloads/torrent_manager.cpp
    src/core/downloads/torrent_session_settings.cpp
    tools/publish/torrent_writer.cpp)
# The widgets (src/gui) are Qt throughout, except two files checked as objects.
file(GLOB_RECURSE _tw_gui_sources RELATIVE "${_tw_src}" CONFIGURE_DEPENDS "${_tw_src}/src/gui/*.cpp")
list(REMOVE_ITEM _tw_gui_sources src/gui/look/style_sheet.cpp src/gui/common/widgets_log.cpp)
list(APPEND TW_WINDOWS_SYNTAX_ONLY ${_tw_gui_sources})

# Every source of the launcher and of the tools it ships (tarnwick-cli, tarnwick-publish); the Linux
# twins of the platform layer are not Windows code.
file(GLOB_RECURSE _tw_all_sources RELATIVE "${_tw_src}" CONFIGURE_DEPENDS
     "${_tw_src}/src/*.cpp" "${_tw_src}/tools/cli/*.cpp" "${_tw_src}/tools/publish/*.cpp")
list(FILTER _tw_all_sources EXCLUDE REGEX "_linux\\.cpp$")
list(FILTER _tw_all_sources EXCLUDE REGEX "^src/platform/") # built above as tarnwick_platform
foreach(source IN LISTS TW_WINDOWS_SYNTAX_ONLY)
    if(NOT source IN_LIST _tw_all_sources)
        message(FATAL_ERROR "Windows check: ${source} is listed as syntax-only but does not exist")
    endif()
endforeach()
set(_tw_object_sources ${_tw_all_sources})
list(REMOVE_ITEM _tw_object_sources ${TW_WINDOWS_SYNTAX_ONLY})
list(TRANSFORM _tw_object_sources PREPEND "${_tw_src}/")
set(_tw_syntax_sources ${TW_WINDOWS_SYNTAX_ONLY})
list(TRANSFORM _tw_syntax_sources PREPEND "${_tw_src}/")

# Real objects. A static library: the test executable takes what it needs from it. The programs'
# main() functions are objects of their own, outside it.
set(_tw_entry_points ${_tw_object_sources})
list(FILTER _tw_entry_points INCLUDE REGEX "/main\\.cpp$")
list(REMOVE_ITEM _tw_object_sources ${_tw_entry_points})
add_library(tarnwick_windows_core STATIC ${_tw_object_sources} "${CMAKE_BINARY_DIR}/generated/build_settings_data.cpp")
target_link_libraries(tarnwick_windows_core PUBLIC tw_win_sources tarnwick_platform)
# The heavy headers most of them include, compiled once. The Linux build, which has no precompiled
# header, keeps every source's own includes complete.
target_precompile_headers(tarnwick_windows_core PRIVATE
    <filesystem> <functional> <map> <memory> <string> <vector> <nlohmann/json.hpp> <spdlog/logger.h>
    <fmt/format.h>)
if(CMAKE_CXX_COMPILER_LAUNCHER)
    # ccache caches sources built with a precompiled header only when told to trust it.
    set_target_properties(tarnwick_windows_core PROPERTIES CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
add_library(tarnwick_windows_entry_points OBJECT ${_tw_entry_points})
target_link_libraries(tarnwick_windows_entry_points PRIVATE tw_win_sources tarnwick_platform)

# The meta-object code moc writes for our Q_OBJECT classes is checked with them (Debian's moc, which
# writes the same code for every platform).
find_program(TARNWICK_MOC moc PATHS /usr/lib/qt5/bin NO_DEFAULT_PATH)
file(GLOB_RECURSE _tw_qobject_headers CONFIGURE_DEPENDS "${_tw_src}/src/*.h" "${_tw_src}/tools/cli/*.h")
set(_tw_moc_sources "")
foreach(header IN LISTS _tw_qobject_headers)
    file(STRINGS "${header}" _tw_qobject REGEX "Q_OBJECT")
    if(NOT _tw_qobject OR NOT TARNWICK_MOC)
        continue()
    endif()
    get_filename_component(name "${header}" NAME_WE)
    set(out "${CMAKE_BINARY_DIR}/windows-moc/moc_${name}.cpp")
    add_custom_command(OUTPUT "${out}" COMMAND "${TARNWICK_MOC}" "${header}" -o "${out}"
                       DEPENDS "${header}" VERBATIM)
    list(APPEND _tw_moc_sources "${out}")
endforeach()

# Syntax check: no object is written (the launcher script touches a stamp in its place).
add_library(tarnwick_windows_syntax OBJECT ${_tw_syntax_sources} ${_tw_moc_sources})
target_link_libraries(tarnwick_windows_syntax PRIVATE tw_win_sources tarnwick_base)
target_include_directories(tarnwick_windows_syntax SYSTEM PRIVATE
    "${_tw_syntax_headers}" "${_tw_syntax_headers}/qt5" "${_tw_syntax_headers}/qt5/QtCore"
    "${_tw_syntax_headers}/qt5/QtGui" "${_tw_syntax_headers}/qt5/QtWidgets")
target_compile_options(tarnwick_windows_syntax PRIVATE -fsyntax-only)
set_target_properties(tarnwick_windows_syntax PROPERTIES
    CXX_COMPILER_LAUNCHER "${_tw_src}/cmake/syntax_only.sh")

# --- The Windows platform tests, run under wine64 ---------------------------------------------------
if(TARNWICK_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    enable_testing()
    add_subdirectory(tests/windows)
endif()

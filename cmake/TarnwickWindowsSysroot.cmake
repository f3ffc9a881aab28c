# The real Windows programs (presets windows-test and windows-release): mingw-w64 against the
# sysroot of static libraries that scripts/windows-deps.sh builds from Debian's source packages (Qt,
# libcurl, OpenSSL, libzip, libtorrent, Boost's headers), zlib from libz-mingw-w64-dev and the
# header-only libraries from Debian's packages. The rest of the build is the same as on Linux.

if(NOT (WIN32 AND MINGW))
    message(FATAL_ERROR "TARNWICK_WINDOWS_MINGW needs the mingw-w64 toolchain (cmake/toolchains/mingw-w64.cmake)")
endif()

set(TARNWICK_WINDOWS_SYSROOT "" CACHE PATH "Sysroot of scripts/windows-deps.sh (empty: the environment \
variable of that name, else the complete sysroot of the current sources, if there is one)")
set(_tw_sysroot "${TARNWICK_WINDOWS_SYSROOT}")
if(NOT _tw_sysroot)
    set(_tw_sysroot "$ENV{TARNWICK_WINDOWS_SYSROOT}")
endif()
if(NOT _tw_sysroot)
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-deps.sh" --print
                    OUTPUT_VARIABLE _tw_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tw_found)
    if(NOT _tw_found EQUAL 0)
        message(FATAL_ERROR "No complete Windows sysroot: build it with scripts/windows-deps.sh "
                            "(about 70 minutes on two cores) or set TARNWICK_WINDOWS_SYSROOT")
    endif()
endif()
if(NOT EXISTS "${_tw_sysroot}/qt5/lib/cmake/Qt5/Qt5Config.cmake")
    message(FATAL_ERROR "${_tw_sysroot} is not a complete Windows sysroot")
endif()
message(STATUS "Windows sysroot: ${_tw_sysroot}")

list(APPEND CMAKE_FIND_ROOT_PATH "${_tw_sysroot}" "${_tw_sysroot}/qt5")
# Static archives only: libz-mingw-w64-dev also has an import library, which would ask for zlib1.dll,
# and Qt's package looks up the libraries of its own link line ("-lz") with find_library.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR "${_tw_sysroot}")

set(_tw_headers "${CMAKE_BINARY_DIR}/windows-headers")
include(TarnwickWindowsHeaders)

# The executables carry their icon, version and manifest (tw_windows_resources).
include(TarnwickWindowsResources)

if(TARNWICK_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main.
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

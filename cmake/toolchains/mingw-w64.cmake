# Cross-compiles for 64-bit Windows 10 and later with Debian's mingw-w64 (the POSIX thread model, so
# std::thread, std::mutex and std::condition_variable exist). Programs run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tw_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tw_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tw_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_tw_mingw}-windres)

# Libraries and headers come from the mingw sysroot only, never from the Linux system; programs
# (moc, python) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_tw_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level, wide-character Windows API.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
# Self-contained executables: no libstdc++/libgcc/winpthread DLLs to copy beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine64 (Debian puts its loader outside the PATH).
find_program(TARNWICK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TARNWICK_WINE64)
    find_program(TARNWICK_WINE64 NAMES wine64 wine)
endif()
if(TARNWICK_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_WINE64})
endif()

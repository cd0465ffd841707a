# Cross-compiling for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread-model compiler is taken so that the C++ thread library is
# complete; the program is linked statically (top-level CMakeLists.txt), so
# the .exe needs no MinGW DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNLINK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNLINK_MINGW_PREFIX}-g++-posix ${TARNLINK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TARNLINK_MINGW_PREFIX}-gcc-posix ${TARNLINK_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${TARNLINK_MINGW_PREFIX}-windres)

# Headers and libraries come from the target's sysroot only; programs run
# at build time from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNLINK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-compiling for macOS with zig's C++ toolchain (clang, libc++ and the
# macOS C library headers, and a Mach-O linker), which scripts/macos-build
# installs into the build tree:
#   cmake -S . -B build/macos-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#     -DTARNLINK_ZIG=build/zig/.../zig -DTARNLINK_MACOS_ARCH=arm64
# The programs are built, not run; macOS SDK headers are not used (the one
# IOKit declaration the port needs is platform/macos_ioss.h).
set(CMAKE_SYSTEM_NAME Darwin)
set(TARNLINK_MACOS_ARCH "x86_64" CACHE STRING "x86_64 or arm64")
set(TARNLINK_ZIG "" CACHE FILEPATH "The zig binary")
set(CMAKE_SYSTEM_PROCESSOR ${TARNLINK_MACOS_ARCH})
# The compiler checks run this file again in projects of their own.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNLINK_ZIG TARNLINK_MACOS_ARCH)
if(TARNLINK_MACOS_ARCH STREQUAL "arm64")
  set(zig_target aarch64-macos)
else()
  set(zig_target x86_64-macos)
endif()
if(NOT TARNLINK_ZIG)
  message(FATAL_ERROR "TARNLINK_ZIG must name the zig binary (scripts/macos-build installs one)")
endif()

# zig takes its sub-command first: one small wrapper per tool, in the build tree.
foreach(tool c++ ar ranlib)
  string(REPLACE "+" "x" name ${tool})
  set(wrapper ${CMAKE_BINARY_DIR}/zig-${name})
  if(tool STREQUAL "c++")
    file(WRITE ${wrapper} "#!/bin/sh\nexec \"${TARNLINK_ZIG}\" c++ -target ${zig_target} \"$@\"\n")
  else()
    file(WRITE ${wrapper} "#!/bin/sh\nexec \"${TARNLINK_ZIG}\" ${tool} \"$@\"\n")
  endif()
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${CMAKE_BINARY_DIR}/zig-cxx)
set(CMAKE_AR ${CMAKE_BINARY_DIR}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${CMAKE_BINARY_DIR}/zig-ranlib CACHE FILEPATH "" FORCE)
# No Xcode here: no sysroot, no deployment target of its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

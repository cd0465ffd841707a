# Included by the top-level CMakeLists.txt before any target is defined when
# TARNLINK_FUZZ is on: the code under test gets libFuzzer's coverage
# instrumentation and the sanitizers, the fuzz targets link libFuzzer itself.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TARNLINK_FUZZ needs clang++ for libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
# _GLIBCXX_ASSERTIONS: an index past a std::array (readBuffer) traps even
# where it would land inside another object that ASan does not guard.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer -g -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=address,undefined)

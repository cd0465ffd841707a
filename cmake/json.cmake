# nlohmann/json, header-only, from Debian's nlohmann-json3-dev: the target
# tarnlink_json. The Windows cross build takes the same header from the
# build machine, but not through the build machine's include folder, whose C
# headers would stand in front of the target's: the library's own folder is
# copied into the build tree and used from there.
if(TARGET tarnlink_json)
  return()
endif()
add_library(tarnlink_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(TARNLINK_JSON_INCLUDE nlohmann/json.hpp HINTS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TARNLINK_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/install-deps)")
  endif()
  file(COPY ${TARNLINK_JSON_INCLUDE}/nlohmann DESTINATION ${PROJECT_BINARY_DIR}/json-include)
  target_include_directories(tarnlink_json SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/json-include)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(tarnlink_json INTERFACE nlohmann_json::nlohmann_json)
endif()

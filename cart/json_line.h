// tarnlink-cart's JSON: one object on one line, for standard output and for
// the log. Strings hold whatever bytes the system gave (a file name need not
// be UTF-8): bytes that are no UTF-8 come out as U+FFFD, so that every line
// is valid JSON and the rendering never fails.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// Keys stay in the order they were set: the order the manual lists them in.
using Json = nlohmann::ordered_json;

// The value as one line of JSON, without a line end.
std::string json_line(const Json& value);

// A command's record as JSON, for --json and --log: every field always
// there (null where it does not apply), in the order the manual lists them.
#pragma once

#include <cstdint>
#include <string>

#include "cart/json_line.h"
#include "cart/result.h"

// The text the plain output shows for the record: the diagnostic when there
// is one, else the command's result lines (without the last line end).
std::string result_message(const Result& result);

Json record_json(const Result& result);

// Milliseconds since 1970 as UTC in ISO 8601, "2026-12-25T21:04:05.123Z":
// 24 characters and a zero written to out. Arithmetic only, so that the
// Ctrl+C handler may use it.
inline constexpr std::size_t utc_text_size = 25;
void utc_text(std::int64_t milliseconds, char (&out)[utc_text_size]);
// Now, in the same form.
std::string utc_now();
std::int64_t now_milliseconds();

// One line of the log: the record with "time" first, and the line end.
std::string log_line(const Json& record, const std::string& time);

// Appends the record to the --log file; an empty text, or what went wrong.
std::string append_to_log(const char* path, const Json& record);

// tarnlink-cart's command line: parsed against the tables of commands.h,
// without printing or ending anything, and the --help text made from them.
#pragma once

#include <string>

#include "cart/commands.h"

struct ParsedLine {
    enum class Action : unsigned char { run, help, version, error } action = Action::run;
    const Command* command = nullptr;  // for run
    CartOptions options;
    std::string error;  // for error: what was wrong, without the program's name
};

// Options may stand before or after the command; "--" ends them. --help and
// --version win over what follows them; an error in what precedes them is
// reported first.
ParsedLine parse_command_line(int argc, const char* const argv[]);

// The --help text, within 80 columns.
std::string help_text();

// The usage error's second line.
inline constexpr const char* usage_hint = "Try 'tarnlink-cart --help'.";

// The command line of a Windows process: CreateProcessW takes one string,
// and the child's C runtime (CommandLineToArgvW) splits it again. Quoted
// here by the rules of that split so that every argument arrives as it was
// given: spaces, tabs, quotes, backslashes before quotes and empty
// arguments included. Plain string work, built on every system so that
// the Linux tests check it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One argument, quoted only when it must be.
std::string quote_windows_argument(const std::string& argument);

// The whole line: the quoted arguments joined by spaces. The first one is
// the program's path, which the split reads without backslash escapes; a
// Windows path holds no quote, so quoting it plainly is exact.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace platform

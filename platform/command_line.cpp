#include "platform/command_line.h"

namespace platform {

std::string quote_windows_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    // Inside quotes, backslashes are literal except in front of a quote: a
    // run of n before a quote (or before the closing quote) stands for n/2
    // backslashes, so it is doubled, and a quote of the text is \".
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); i++) {
        if (i > 0) line += ' ';
        line += i == 0 ? "\"" + arguments[0] + "\"" : quote_windows_argument(arguments[i]);
    }
    return line;
}

}  // namespace platform

// The Windows command line a child is started with: each argument quoted so
// that the child's split gives it back exactly. The split below follows the
// documented rules of CommandLineToArgvW for the arguments after the first;
// tests/wine/run.sh runs the real one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace {

// Splits what follows the program's path.
std::vector<std::string> split_arguments(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                backslashes++;
                i++;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes
                    i++;
                } else {
                    quoted = !quoted;
                }
                i++;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(WindowsCommandLine, QuotesOnlyWhatMustBeQuoted) {
    struct Case {
        std::string argument, quoted;
    };
    const std::vector<Case> cases = {
        {"write", "write"},
        {"C:\\roms\\game.bin", "C:\\roms\\game.bin"},  // backslashes without a quote are literal
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\my roms\\", "\"C:\\my roms\\\\\""},      // a trailing backslash before the closing quote
        {"x\\\"y z", "\"x\\\\\\\"y z\""},              // a backslash before a quote: both escaped
        {"Grüße.bin", "Grüße.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, EveryArgumentComesBackFromTheSplit) {
    const std::vector<std::string> args = {
        "C:\\Program Files\\tarnlink\\tarnlink-cart.exe",
        "write", "--port", "COM5", "--json", "", " ", "\"", "\\", "\\\\", "\\\"", "a\\\\\"b", "end\\",
        "spaces and \\\\ backslashes\\", "quote \"inside\" twice", "日本語 ファイル.bin", "tab\tand\nline"};
    const std::string line = platform::windows_command_line(args);
    const std::string program = "\"" + args[0] + "\"";
    ASSERT_EQ(line.substr(0, program.size()), program);
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    EXPECT_EQ(split_arguments(line.substr(program.size())), rest);
}

}  // namespace

// The command table and the option table of tarnlink-cart.
//
// To add a command: write cart/<name>.cpp with `Result run_<name>(Session&)`
// (the steps, filling in the record's facts and, on failure, its code and
// message through session.h's helpers) and `void print_<name>(const Result&,
// FILE*)` (its result lines on standard output); declare both in
// commands.h; add the file to cart/CMakeLists.txt and one row to `commands`
// below. The parser, --help and the printer take it from there. Add it to
// the man page and the README's list of commands.
//
// To add an option: a field in CartOptions (commands.h), an apply function
// below that sets it from the value (returning the usage error, or empty),
// and one row in `options`. A flag has no argument; an option with one takes
// "--name VALUE" or "--name=VALUE"; `onlyWith` names the one command it goes
// with. Its help line is the row's; add it to the man page's OPTIONS.
#include "cart/commands.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<Command, 5> commands = {{
    {"info", nullptr, "show the device, cartridge mode and flash chip; changes nothing", run_info,
     print_info},
    {"check", "FILE",
     "say what FILE would do in this cartridge (size, image, start, md5, sha1, verdict); no device needed",
     run_check, print_check},
    {"read", "FILE", "save the window 0x1000..0x1FFF to FILE (two passes that agree)", run_read,
     print_read},
    {"verify", "FILE", "compare the window with what writing FILE would leave there", run_verify,
     print_verify},
    {"write", "FILE", "erase the chip, write FILE and read it back", run_write, print_write},
}};

// "COM5" (any case) gives 5; anything but COM1..COM256 gives 0. Windows
// numbers its ports up to 256; beyond COM30 the flasher's search does not go.
int com_number(const char* text) {
    if (std::strlen(text) < 4 || (text[0] | 0x20) != 'c' || (text[1] | 0x20) != 'o' || (text[2] | 0x20) != 'm')
        return 0;
    int n = 0;
    for (const char* p = text + 3; *p != 0; p++) {
        if (*p < '0' || *p > '9' || n > 256) return 0;
        n = n * 10 + (*p - '0');
    }
    return text[3] != '0' && n >= 1 && n <= 256 ? n : 0;
}

std::string set_port(CartOptions& options, const char* value) {
    options.port = com_number(value);
    options.portPath = nullptr;
#if defined(_WIN32)
    if (options.port == 0) return std::string("--port takes COM1 to COM256, not '") + value + "'";
#else
    // A device path, such as /dev/serial/by-id/..., which stays the same
    // whichever USB socket the adapter is in.
    if (value[0] == '/' && value[1] != 0) options.portPath = value;
    if (options.port == 0 && options.portPath == nullptr)
        return std::string("--port takes COM1 to COM256 or a device path, not '") + value + "'";
#endif
    return {};
}

std::string set_backup(CartOptions& options, const char* value) {
    if (*value == 0) return "--backup needs a file name";
    options.backup = value;
    return {};
}

std::string set_yes(CartOptions& options, const char*) {
    options.yes = true;
    return {};
}

std::string set_quiet(CartOptions& options, const char*) {
    options.quiet = true;
    return {};
}

constexpr std::array<Option, 6> options = {{
#if defined(_WIN32)
    {"--port", nullptr, "COMn", "use that port only (any COMn): no search, no settings file", nullptr,
     OptionAction::set, set_port},
#else
    {"--port", nullptr, "PORT", "use that port only (COMn, or a path such as /dev/serial/by-id/...): no search, "
     "no settings file", nullptr, OptionAction::set, set_port},
#endif
    {"--backup", nullptr, "FILE", "write: first save the cartridge to FILE; nothing is erased unless it was saved",
     "write", OptionAction::set, set_backup},
    {"--yes", nullptr, nullptr,
     "write: write an image that check says cannot run from this cartridge, and go on after a warning "
     "(unstable data, a chip that does not answer its ID command, an unexpected flash ID)",
     nullptr, OptionAction::set, set_yes},
    {"--quiet", nullptr, nullptr, "no progress bar", nullptr, OptionAction::set, set_quiet},
    {"--help", "-h", nullptr, "show this text", nullptr, OptionAction::help, nullptr},
    {"--version", nullptr, nullptr, "show the version", nullptr, OptionAction::version, nullptr},
}};

}  // namespace

std::span<const Command> command_table() { return commands; }
std::span<const Option> option_table() { return options; }

const Command* find_command(const char* name) {
    for (const Command& command : commands)
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

// The flasher's console, the default one, and the seam that lets another
// program put its own in its place.
#include "device/console.h"

#include <cstdarg>
#include <cstdio>

#include "device/setup.h"
#include "platform/platform.h"

namespace {

void flasher_print(const char* text) { std::fputs(text, stdout); }

void flasher_mark(char mark) {
    std::putchar(mark);
    std::fflush(stdout);
}

void show_and_wait(const char* text) {
    std::fputs(text, stdout);
    tarn_set_error_led();
    read_one_letter();
}

void flasher_warning(Warning, const char* text) { show_and_wait(text); }

void flasher_failure(Failure, const char* text) {
    show_and_wait(text);
    platform::exit_process(1);
}

void flasher_diagnostic(const char* text) { std::fputs(text, stderr); }

constexpr Console flasher_console = {flasher_print, flasher_mark, flasher_warning, flasher_diagnostic, nullptr,
                                     flasher_failure};

const Console* activeConsole = &flasher_console;

}  // namespace

void use_console(const Console* console) { activeConsole = console != nullptr ? console : &flasher_console; }

const Console& console() { return *activeConsole; }

void console_printf(const char* format, ...) {
    // Longer than any line the library prints.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    activeConsole->print(text);
}

void warn_and_wait(Warning warning, const char* message) { activeConsole->warning(warning, message); }

void fail_and_exit(Failure failure, const char* message) {
    activeConsole->failure(failure, message);
    platform::exit_process(1);
}

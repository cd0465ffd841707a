// tarnlink-cart's run: the command line parsed, the command chosen from the
// table, its record rendered, the exit status returned. It never reads
// standard input.
#include "cart/cart.h"

#include <chrono>
#include <cstdio>

#include "cart/cli.h"
#include "cart/printer.h"
#include "cart/session.h"
#include "device/job.h"
#include "platform/platform.h"
#include "tarnlink/version.h"

void cart_interrupt(int) {
    interrupt_cleanup();
    if (const char* partial = session.partialFile.exchange(nullptr); partial != nullptr)
        platform::remove_file(partial);
    // A bar's line is ended first, so that the message and the shell's
    // prompt start on lines of their own.
    platform::write_stderr(session.barOpen.load() ? "\ntarnlink-cart: interrupted; the cartridge is powered down\n"
                                                  : "tarnlink-cart: interrupted; the cartridge is powered down\n");
    platform::exit_process(CART_INTERRUPTED);
}

int cart_main(int argc, char* argv[]) {
    platform::install_interrupt_handler(cart_interrupt);
    quiet_serial_layer();

    const ParsedLine line = parse_command_line(argc, argv);
    switch (line.action) {
        case ParsedLine::Action::help: std::fputs(help_text().c_str(), stdout); return CART_OK;
        case ParsedLine::Action::version: std::printf("tarnlink-cart %s\n", TARNLINK_VERSION); return CART_OK;
        case ParsedLine::Action::error: {
            Result usage;
            usage.code = Code::usage;
            usage.status = status_of(usage.code);
            usage.message = line.error;
            usage.hint = usage_hint;
            print_result(usage);
            return usage.status;
        }
        case ParsedLine::Action::run: break;
    }

    session.options = line.options;
    session.result.command = line.command;
    session.progress.shown = !session.options.quiet && platform::stderr_is_terminal();
    const auto start = std::chrono::steady_clock::now();
    Result result = line.command->run(session);
    end_session();
    result.facts.durationMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    print_result(result);
    return result.status;
}

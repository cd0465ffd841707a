// tarnlink-cart's run: the command line parsed, the command chosen from the
// table, its record rendered, the exit status returned. It never reads
// standard input.
#include "cart/cart.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cart/cli.h"
#include "cart/printer.h"
#include "cart/record_json.h"
#include "cart/session.h"
#include "cart/several.h"
#include "device/job.h"
#include "platform/append.h"
#include "platform/platform.h"
#include "tarnlink/version.h"

namespace {

// The record of an interrupted run, made before the command starts so that
// the Ctrl+C handler only copies bytes: the JSON line for standard output
// (--json) and the log's line without its time (--log).
char interruptedJson[8192];
std::size_t interruptedJsonSize = 0;
char interruptedLog[8192 + utc_text_size + 16];
std::size_t interruptedLogSize = 0;

void prepare_interrupted_record(const ParsedLine& line) {
    const CartOptions& o = line.options;
    if (!o.json && o.log == nullptr) return;
    Result r;
    r.command = line.command;
    r.code = Code::interrupted;
    r.status = status_of(r.code);
    r.message = "interrupted; the cartridge is powered down";
    r.facts.port = o.port;
    r.facts.file = o.file;
    const std::string json = json_line(record_json(r));
    if (json.size() + 1 > sizeof interruptedJson) return;
    std::memcpy(interruptedJson, json.data(), json.size());
    interruptedJson[json.size()] = '\n';
    interruptedJsonSize = o.json ? json.size() + 1 : 0;
    // {"time":"...", then the record without its opening brace.
    constexpr const char head[] = "{\"time\":\"";
    std::memcpy(interruptedLog, head, sizeof head - 1);
    std::memcpy(interruptedLog + sizeof head - 1 + utc_text_size - 1, "\",", 2);
    std::memcpy(interruptedLog + sizeof head + utc_text_size, json.data() + 1, json.size() - 1);
    interruptedLog[sizeof head + utc_text_size + json.size() - 1] = '\n';
    interruptedLogSize = o.log != nullptr ? sizeof head + utc_text_size + json.size() : 0;
}

void write_interrupted_record() {
    if (interruptedJsonSize > 0) platform::write_standard_output(interruptedJson, interruptedJsonSize);
    if (interruptedLogSize > 0) {
        char time[utc_text_size];
        utc_text(now_milliseconds(), time);
        constexpr std::size_t at = sizeof "{\"time\":\"" - 1;
        std::memcpy(interruptedLog + at, time, utc_text_size - 1);
        platform::append_to_file(session.options.log, interruptedLog, interruptedLogSize);
    }
}

// The command line's error as its record: usage, status 2.
int report_usage_error(const ParsedLine& line) {
    Result usage;
    usage.code = Code::usage;
    usage.status = status_of(usage.code);
    usage.message = line.error;
    usage.hint = usage_hint;
    report_result(usage);
    return usage.status;
}

// A log that cannot be appended to is found before any device is touched.
bool log_writable(const CartOptions& o) {
    if (o.log == nullptr) return true;
    const int error = platform::append_to_file(o.log, "", 0);
    if (error == 0) return true;
    fail(Code::file_error, nullptr, "cannot write the log %s: %s", o.log, std::strerror(error));
    return false;
}

// --json is honoured for a usage error too, wherever it stands on the line.
bool json_given(int argc, char* argv[]) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

}  // namespace

void cart_interrupt(int) {
    interrupt_cleanup();
    if (const char* partial = session.partialFile.exchange(nullptr); partial != nullptr)
        platform::remove_file(partial);
    write_interrupted_record();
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
        case ParsedLine::Action::error:
            session.options.json = json_given(argc, argv);
            return report_usage_error(line);
        case ParsedLine::Action::run: break;
    }

    session.options = line.options;
    session.result.command = line.command;
    if (!log_writable(session.options)) {
        session.options.log = nullptr;  // the record cannot go there either
        report_result(session.result);
        return session.result.status;
    }
    if (is_several(session.options)) return run_several(line, argc > 0 ? argv[0] : "tarnlink-cart");

    prepare_interrupted_record(line);
    session.progress.shown =
        session.options.forParent || (!session.options.quiet && platform::stderr_is_terminal());
    const auto start = std::chrono::steady_clock::now();
    Result result = line.command->run(session);
    end_session();
    result.facts.durationMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    report_result(result);
    return result.status;
}

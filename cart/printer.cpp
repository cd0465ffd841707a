#include "cart/printer.h"

#include "cart/commands.h"
#include "cart/record_json.h"
#include "cart/session.h"

const char* code_name(Code code) {
    switch (code) {
        case Code::ok: return "ok";
        case Code::mismatch: return "mismatch";
        case Code::unstable: return "unstable";
        case Code::no_answer: return "no-answer";
        case Code::timeout: return "timeout";
        case Code::not_found: return "not-found";
        case Code::refused: return "refused";
        case Code::stopped: return "stopped";
        case Code::file_error: return "file-error";
        case Code::usage: return "usage";
        case Code::interrupted: return "interrupted";
    }
    return "?";
}

int status_of(Code code) {
    switch (code) {
        case Code::ok: return CART_OK;
        case Code::file_error:
        case Code::usage: return CART_USAGE;
        case Code::interrupted: return CART_INTERRUPTED;
        default: return CART_FAILED;
    }
}

void print_text(const Result& result, std::FILE* out, std::FILE* err) {
    if (!result.warning.empty()) std::fprintf(err, "tarnlink-cart: %s\n", result.warning.c_str());
    if (result.command != nullptr && out != nullptr) result.command->print_lines(result, out);
    if (!result.message.empty()) {
        std::fprintf(err, "tarnlink-cart: %s\n", result.message.c_str());
        if (result.hint != nullptr) std::fprintf(err, "%s\n", result.hint);
    }
}

void print_result(const Result& result) {
    end_progress();
    print_text(result, session.options.json ? nullptr : stdout, stderr);
}

void report_result(const Result& result) {
    end_progress();
    const CartOptions& o = session.options;
    if (!o.json && o.log == nullptr) {
        print_text(result, stdout, stderr);
        return;
    }
    const Json record = record_json(result);
    // A usage error handled no cartridge: it is not logged.
    const std::string logError = o.log != nullptr && result.command != nullptr ? append_to_log(o.log, record) : "";
    print_text(result, o.json ? nullptr : stdout, stderr);
    if (o.json) std::printf("%s\n", json_line(record).c_str());
    if (!logError.empty()) std::fprintf(stderr, "tarnlink-cart: %s\n", logError.c_str());
}

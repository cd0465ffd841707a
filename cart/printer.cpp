#include "cart/printer.h"

#include "cart/commands.h"
#include "cart/record_json.h"
#include "cart/session.h"

void print_text(const Result& result, std::FILE* out, std::FILE* err) {
    if (!result.warning.empty()) std::fprintf(err, "tarnlink-cart: %s\n", result.warning.c_str());
    if (result.command != nullptr && out != nullptr) result.command->print_lines(result, out);
    if (!result.message.empty()) std::fprintf(err, "tarnlink-cart: %s\n", result.message.c_str());
    if (!result.facts.likely_cause.empty())
        std::fprintf(err, "%s\n", diagnose::likely_cause_line(result.facts.likely_cause).c_str());
    if (!result.message.empty() && result.hint != nullptr) std::fprintf(err, "%s\n", result.hint);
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

#include "cart/printer.h"

#include "cart/commands.h"
#include "cart/session.h"

void print_text(const Result& result, std::FILE* out, std::FILE* err) {
    if (!result.warning.empty()) std::fprintf(err, "tarnlink-cart: %s\n", result.warning.c_str());
    if (result.command != nullptr) result.command->print_lines(result, out);
    if (!result.message.empty()) {
        std::fprintf(err, "tarnlink-cart: %s\n", result.message.c_str());
        if (result.hint != nullptr) std::fprintf(err, "%s\n", result.hint);
    }
}

void print_result(const Result& result) {
    end_progress();
    print_text(result, stdout, stderr);
}

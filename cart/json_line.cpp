#include "cart/json_line.h"

std::string json_line(const Json& value) {
    // No indentation: one line. ensure_ascii off: UTF-8 stays readable.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

#include "cart/ports.h"

#include <algorithm>
#include <cstring>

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

PortList parse_port_list(const std::string& text) {
    PortList list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        const int com = com_number(item.c_str());
        list.repeated = std::find(list.coms.begin(), list.coms.end(), com) != list.coms.end();
        if (com == 0 || list.repeated) {
            list.bad = item;
            list.coms.clear();
            return list;
        }
        list.coms.push_back(com);
        if (comma == text.size()) break;
        from = comma + 1;
    }
    list.ok = true;
    return list;
}

std::string file_for_port(const std::string& file, int com) {
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot <= name) dot = file.size();
    return file.substr(0, dot) + "-COM" + std::to_string(com) + file.substr(dot);
}

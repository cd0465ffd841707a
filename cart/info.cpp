// info: the device, the cartridge mode and the flash chip; changes nothing.
#include "cart/commands.h"
#include "cart/session.h"

Result run_info(Session& s) {
    Result& r = s.result;
    if (!connect()) return r;
    power_up();
    read_flash_id();
    power_down();
    if (s.sawUnstableData)
        fail(Code::unstable, reseat_hint, "unstable data: the cartridge read back differently while being identified");
    return r;
}

void print_info(const Result& r, std::FILE* out) {
    const Facts& f = r.facts;
    if (!f.flashIdRead) return;
    char id[3 * 8];
    flash_id_text(f, id);
    std::fprintf(out, "port: COM%d\n", f.port);
    std::fprintf(out, "speed: %d\n", f.speed);
    std::fprintf(out, "pcb: %u (%s)\n", static_cast<unsigned>(f.pcb), f.pcbName);
    std::fprintf(out, "firmware: %u\n", static_cast<unsigned>(f.firmware));
    std::fprintf(out, "cartridge mode: %u\n", static_cast<unsigned>(f.cartridgeMode));
    std::fprintf(out, "flash id: %s\n", id);
    std::fprintf(out, "chip: %s\n", f.chip);
}

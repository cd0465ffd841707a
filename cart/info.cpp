// info: the device, the cartridge mode and the flash chip; changes nothing.
#include "cart/commands.h"
#include "cart/session.h"
#include "device/rs232.h"
#include "device/setup.h"
#include "platform/platform.h"

namespace {

// The adapter's driver and latency timer, where the system tells them, and
// advice when replies wait longer than they need: each acknowledgement and
// answer, and the end of each block, may wait a whole latency period.
void describe_adapter(Session& s) {
    platform::AdapterInfo adapter;
    if (!platform::port_adapter(Cport[static_cast<std::size_t>(cport_nr)], port_device(), &adapter)) return;
    Facts& f = s.result.facts;
    f.driver = adapter.driver;
    f.latencyMs = adapter.latency_ms;
    if (f.latencyMs <= 1) return;
    char advice[320];
#if defined(_WIN32)
    std::snprintf(advice, sizeof advice,
                  "the latency timer of %s is %d ms, which makes every reply wait up to %d ms; set it to 1 ms "
                  "(Device Manager, Ports, the port's Properties, Port Settings, Advanced, Latency Timer)",
                  port_label(), f.latencyMs, f.latencyMs);
#else
    std::snprintf(advice, sizeof advice,
                  "the latency timer of %s is %d ms although low latency was asked for, which makes every reply "
                  "wait up to %d ms; as root, write 1 to the port's latency_timer in sysfs",
                  port_label(), f.latencyMs, f.latencyMs);
#endif
    s.result.warning = advice;
}

}  // namespace

Result run_info(Session& s) {
    Result& r = s.result;
    if (!connect()) return r;
    describe_adapter(s);
    power_up();
    if (!read_flash_id()) return r;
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
    if (f.portPath != nullptr)
        std::fprintf(out, "port: %s\n", f.portPath);
    else
        std::fprintf(out, "port: COM%d\n", f.port);
    std::fprintf(out, "speed: %d\n", f.speed);
    if (!f.driver.empty()) std::fprintf(out, "adapter: %s\n", f.driver.c_str());
    if (f.latencyMs >= 0) std::fprintf(out, "latency timer: %d ms\n", f.latencyMs);
    std::fprintf(out, "pcb: %u (%s)\n", static_cast<unsigned>(f.pcb), f.pcbName);
    std::fprintf(out, "firmware: %u\n", static_cast<unsigned>(f.firmware));
    std::fprintf(out, "cartridge mode: %u\n", static_cast<unsigned>(f.cartridgeMode));
    std::fprintf(out, "flash id: %s\n", id);
    std::fprintf(out, "chip: %s\n", f.chip);
}

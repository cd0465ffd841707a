// verify FILE: the window compared with what writing FILE would leave there.
#include "cart/commands.h"
#include "cart/session.h"

Result run_verify(Session& s) {
    Result& r = s.result;
    const char* path = s.options.file;
    r.facts.file = path;
    Rom rom;
    if (!open_input(path, rom)) return r;
    const bool readable = image_of_file(rom.file, rom.size, s.expected);
    std::fclose(rom.file);
    if (!readable) {
        fail(Code::file_error, nullptr, "cannot read %s", path);
        return r;
    }

    if (!connect()) return r;
    power_up();
    begin_progress("verifying", 64);
    const WindowCheck check = check_window(s.expected, cart_steps());
    if (!check.answered) {
        fail(Code::no_answer, reseat_hint, "the cartridge did not answer the read at 0x%04X",
             static_cast<unsigned>(check.silentAddress));
        return r;
    }
    power_down();
    const Difference& d = check.difference;
    Facts& f = r.facts;
    f.bytes = static_cast<std::uint32_t>(ROM_SIZE);
    f.compared = true;
    f.differCount = d.count;
    if (d.count == 0) return r;
    f.differFirst = d.address;
    f.writtenByte = d.expected;
    f.readByte = d.actual;
    r.code = Code::mismatch;
    r.status = status_of(r.code);
    return r;
}

void print_verify(const Result& r, std::FILE* out) {
    const Facts& f = r.facts;
    if (!f.compared) return;
    if (f.differCount == 0) {
        std::fprintf(out, "verified: %u bytes match\n", static_cast<unsigned>(f.bytes));
        return;
    }
    std::fprintf(out, "%u of %u bytes differ, the first at 0x%04X (file 0x%02X, cartridge 0x%02X)\n",
                 static_cast<unsigned>(f.differCount), static_cast<unsigned>(f.bytes),
                 static_cast<unsigned>(f.differFirst), static_cast<unsigned>(f.writtenByte),
                 static_cast<unsigned>(f.readByte));
}

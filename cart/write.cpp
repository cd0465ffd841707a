// write FILE: the flasher's procedure and its read-back, stopping before the
// erase at the warnings where the flasher waits for Enter (unless --yes);
// with --backup the cartridge is saved first.
#include "cart/commands.h"
#include "cart/printer.h"
#include "cart/session.h"
#include "device/setup.h"

namespace {

// The ROM file stays open from the size check to the last packet.
struct OpenRom {
    Rom rom;
    ~OpenRom() {
        if (rom.file != nullptr) std::fclose(rom.file);
    }
};

// The flasher would stop and wait here; a script is stopped unless it said
// --yes. Nothing has been erased yet.
bool go_on_after_warnings(const Session& s) {
    if (s.options.yes) return true;
    constexpr const char* hint = "Re-seat the cartridge, or give --yes to write all the same.";
    if (s.sawUnstableData)
        return fail(Code::stopped, hint, "the cartridge's data changed between reads; nothing was erased");
    if (s.sawNoResponse)
        return fail(Code::stopped, hint,
                    "the flash chip did not answer its ID command (a mask ROM?); nothing was erased");
    if (!flash_id_as_expected()) {
        char id[3 * 8];
        flash_id_text(s.result.facts, id);
        return fail(Code::stopped, hint, "unexpected flash ID %s; nothing was erased", id);
    }
    return true;
}

// The backup's own record, shown when it is saved.
bool save_backup(Session& s) {
    Result& r = s.result;
    if (!back_up(s.options.backup)) return false;
    Result saved = r;
    saved.command = find_command("read");
    print_result(saved);
    r.warning.clear();
    r.facts.file = s.options.file;
    r.facts.bytes = 0;
    r.facts.md5.clear();
    r.facts.sha1.clear();
    return true;
}

}  // namespace

Result run_write(Session& s) {
    Result& r = s.result;
    r.facts.file = s.options.file;
    OpenRom input;
    Rom& rom = input.rom;
    if (!open_input(s.options.file, rom)) return r;
    if (s.options.backup != nullptr && !check_output(s.options.backup)) return r;

    if (!connect()) return r;
    power_up();
    if (s.options.backup != nullptr && !save_backup(s)) return r;
    read_flash_id();
    if (!go_on_after_warnings(s)) return r;

    begin_progress("erasing", 0);
    erase_chip();
    end_progress();
    glow_setup(0);
    begin_progress("writing", 64);
    write_window(rom.file, rom.size);
    std::fclose(rom.file);
    rom.file = nullptr;
    // The window begins with the file's own bytes.
    set_digests(writtenImage.data(), static_cast<std::size_t>(rom.size));

    begin_progress("verifying", 64);
    const WindowCheck check = check_window(writtenImage);
    if (!check.answered) {
        fail(Code::no_answer, reseat_hint, "verify failed: the cartridge did not answer the read at 0x%04X",
             static_cast<unsigned>(check.silentAddress));
        return r;
    }
    const Difference& d = check.difference;
    Facts& f = r.facts;
    f.bytes = static_cast<std::uint32_t>(ROM_SIZE);
    f.compared = true;
    f.differCount = d.count;
    if (d.count != 0) {
        f.differFirst = protocol::rom_base + d.first;
        f.writtenByte = writtenImage[d.first];
        f.readByte = readImage[d.first];
        fail(Code::mismatch, reseat_hint,
             "verify failed: %u of 4096 bytes differ, the first at 0x%04X (written 0x%02X, read 0x%02X)",
             static_cast<unsigned>(d.count), static_cast<unsigned>(f.differFirst),
             static_cast<unsigned>(f.writtenByte), static_cast<unsigned>(f.readByte));
        return r;
    }
    tarn_set_done_led();
    power_down();
    return r;
}

void print_write(const Result& r, std::FILE* out) {
    if (r.code == Code::ok) std::fprintf(out, "written and verified: %s\n", r.facts.file);
}

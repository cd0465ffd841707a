// Start-up, discovery and identification of the real flasher against
// virtual devices: which ports it tries, what it remembers, what it prints
// and which devices it refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/harness.h"

using namespace e2e;

namespace {

TEST(Startup, WithoutArgumentOnlyTheHintAndNoPortOpened) {
    Rig rig;
    // Devices where the flasher would look first (COM8) and where a scan
    // would find one: neither may be opened.
    Device& first = rig.device(8);
    Device& other = rig.device(5);
    // Standard input already at its end: the wait for Enter must not hang.
    const Result r = rig.flash({}, "");
    rig.stop_devices();

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "\n*** Please drag and drop your rom file to this program***\n");
    EXPECT_EQ(r.err, "");  // the settings file was not even looked for
    EXPECT_TRUE(rig.profile_entries().empty());
    EXPECT_EQ(first.stats().at("host_opens"), "0");
    EXPECT_EQ(other.stats().at("host_opens"), "0");
}

struct DeviceAt {
    int com;
    std::vector<std::string> options;
    // Bytes the device received: a probe is one "C". -1: not checked.
    // (Host opens are no measure: a close and reopen within a moment show
    // to a pseudo-terminal's far end as one open.)
    int received = -1;
};

struct ConnectCase {
    const char* name;
    std::vector<DeviceAt> devices;
    std::optional<std::string> settings_before;
    std::string out;  // the whole standard output
    std::string err;
    std::optional<std::string> settings_after;  // nothing: no file
};

// Connection cases run with a ROM path that does not exist: the run then
// ends at the file check, right after the identification, and the device
// must have been sent nothing after it.
const std::string missing_rom = "missing.rom";
std::string ends_at_missing_rom() { return rom_selected(missing_rom) + "\n" + missing_rom + " \nFile not found\n"; }

const std::string remembered = "5\n1700000\n0\n";  // a scan hit would write "5\n1000000\n0\n"

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class Connect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, FindsIdentifiesAndRemembers) {
    const ConnectCase& c = GetParam();
    Rig rig;
    if (c.settings_before) rig.settings(*c.settings_before);
    std::vector<Device*> devices;
    for (const DeviceAt& d : c.devices) devices.push_back(&rig.device(d.com, d.options));

    const Result r = rig.flash({missing_rom});
    rig.stop_devices();

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(rig.read_settings(), c.settings_after);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE("COM" + std::to_string(c.devices[i].com));
        if (c.devices[i].received >= 0) {
            EXPECT_EQ(devices[i]->stats().at("bytes_from_host"), std::to_string(c.devices[i].received));
        }
        if (c.devices[i].received == 2) {
            EXPECT_EQ(devices[i]->stats().at("host_baud"), "1700000");  // the second probe
        }
        const auto lines = devices[i]->trace_lines();
        if (std::find(lines.begin(), lines.end(), "V") != lines.end()) {
            EXPECT_EQ(frames_after_identification(lines), std::vector<std::string>{}) << devices[i]->trace();
        }
        // Nothing the device's class does not serve, nothing at the wrong speed.
        EXPECT_EQ(devices[i]->stats().at("junk_dropped"), "0");
    }
}

const std::string not_found = "Config file not found\n";

INSTANTIATE_TEST_SUITE_P(
    E2E, Connect,
    ::testing::Values(
        // No settings file: COM8 first, then the scan from COM1; the hit is remembered.
        ConnectCase{"ScanFindsComFive", {{5, {}}}, std::nullopt,
                    banner() + unable_to_open(5) + connected(5, true) + version("Rev E", 30) + ends_at_missing_rom(),
                    not_found, "5\n1000000\n1\n"},
        // Found by the second probe: the file still says 1000000.
        ConnectCase{"ScanFindsItAtTheFastLink", {{5, {"--start-baud", "1700000"}}}, std::nullopt,
                    banner() + unable_to_open(5) + connected(5, true) + version("Rev E", 30) + ends_at_missing_rom(),
                    not_found, "5\n1000000\n1\n"},
        // The remembered COM3 is absent: the scan's hit replaces it, the pause flag kept.
        ConnectCase{"RememberedPortAbsent", {{5, {}}}, "3\n1000000\n0\n",
                    banner() + unable_to_open(1 + 4) + connected(5, true) + version("Rev E", 30) +
                        ends_at_missing_rom(),
                    "", "5\n1000000\n0\n"},
        // COM5 is tried first: no other port is opened, the file is left alone.
        ConnectCase{"RememberedPort", {{5, {}}, {2, {}, 0}}, remembered,
                    banner() + connected(5, true) + version("Rev E", 30) + ends_at_missing_rom(), "", remembered},
        ConnectCase{"RememberedPortAtTheFastLink", {{5, {"--start-baud", "1700000"}}}, remembered,
                    banner() + connected(5, true) + version("Rev E", 30) + ends_at_missing_rom(), "", remembered},
        ConnectCase{"CartridgeModeTwoIsADevice", {{5, {"--mode", "2"}}}, remembered,
                    banner() + connected(5, true) + version("Rev E", 30) + ends_at_missing_rom(), "", remembered},
        // A silent port and a wrong answer are no device, each probed at
        // both speeds; COM31 lies outside the scan.
        ConnectCase{"NoDeviceOnAnyPort",
                    {{3, {"--fault-silent"}, 2}, {4, {"--mode", "3"}, 2}, {31, {}, 0}},
                    std::nullopt,
                    banner() + unable_to_open(1 + 28) + not_connected(),
                    not_found, std::nullopt},
        ConnectCase{"NoPortAtAll", {}, std::nullopt, banner() + unable_to_open(1 + 30) + not_connected(), not_found,
                    std::nullopt},
        ConnectCase{"UnknownPcbCode", {{5, {"--pcb", "3"}}}, remembered,
                    banner() + connected(5, false) + version("Unknown", 30) + ends_at_missing_rom(), "", remembered},
        ConnectCase{"FirmwareNineAccepted", {{5, {"--firmware", "9"}}}, remembered,
                    banner() + connected(5, true) + version("Rev E", 9) + ends_at_missing_rom(), "", remembered},
        ConnectCase{"RefusesPcbRevA", {{5, {"--pcb", "1"}}}, remembered,
                    banner() + connected(5, false) + version("Rev A", 30) +
                        "\nPCB Rev A is not supported for this function.",
                    "", remembered},
        ConnectCase{"RefusesFirmwareZero", {{5, {"--firmware", "0"}}}, remembered,
                    banner() + connected(5, true) + version("Rev E", 0) +
                        "\nFirmware L1 may be installed. In order to use this applications you will need to "
                        "downgrade to R30.\n",
                    "", remembered},
        ConnectCase{"RefusesFirmwareEight", {{5, {"--firmware", "8"}}}, remembered,
                    banner() + connected(5, true) + version("Rev E", 8) +
                        "Firmware R9 or higher is required for this functionality.\n",
                    "", remembered}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

}  // namespace

// The --port list of a run over several devices, and each port's output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/ports.h"

namespace {

TEST(PortList, TakesCommaSeparatedPortsInTheirOrder) {
    struct Case {
        std::string text;
        std::vector<int> coms;
    };
    const std::vector<Case> cases = {
        {"COM3", {3}},
        {"COM3,COM4,COM7", {3, 4, 7}},
        {"com30,Com1,cOm12", {30, 1, 12}},
    };
    for (const Case& c : cases) {
        const PortList list = parse_port_list(c.text);
        EXPECT_TRUE(list.ok) << c.text;
        EXPECT_EQ(list.coms, c.coms) << c.text;
    }
}

TEST(PortList, NamesTheItemThatIsNoPortOrGivenTwice) {
    struct Case {
        std::string text, bad;
        bool repeated;
    };
    const std::vector<Case> cases = {
        {"", "", false},
        {"COM3,", "", false},
        {",COM3", "", false},
        {"COM3,,COM4", "", false},
        {"COM3, COM4", " COM4", false},
        {"COM3,COM257", "COM257", false},
        {"COM0", "COM0", false},
        {"COM03", "COM03", false},
        {"COM3;COM4", "COM3;COM4", false},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", false},
        {"COM3,COM4,com3", "com3", true},
    };
    for (const Case& c : cases) {
        const PortList list = parse_port_list(c.text);
        EXPECT_FALSE(list.ok) << c.text;
        EXPECT_TRUE(list.coms.empty()) << c.text;
        EXPECT_EQ(list.bad, c.bad) << c.text;
        EXPECT_EQ(list.repeated, c.repeated) << c.text;
    }
}

TEST(PortFile, PutsThePortBeforeTheExtensionOfTheName) {
    struct Case {
        std::string file, expected;
    };
    const std::vector<Case> cases = {
        {"dump.bin", "dump-COM3.bin"},
        {"dump", "dump-COM3"},
        {"dump.tar.gz", "dump.tar-COM3.gz"},
        {".bin", ".bin-COM3"},
        {"out/dump", "out/dump-COM3"},
        {"out.d/dump", "out.d/dump-COM3"},
        {"C:\\roms.old\\game", "C:\\roms.old\\game-COM3"},
        {"C:\\roms\\game.a26", "C:\\roms\\game-COM3.a26"},
        {"dir/.hidden.bin", "dir/.hidden-COM3.bin"},
        {"trailing.", "trailing-COM3."},
        {"Spiel für Ömer.bin", "Spiel für Ömer-COM3.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_for_port(c.file, 3), c.expected) << c.file;
    EXPECT_EQ(file_for_port("dump.bin", 30), "dump-COM30.bin");
}

}  // namespace

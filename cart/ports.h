// The ports of a run over several devices: the --port list as typed
// ("COM3,COM4,COM7") and the output file of each port (dump.bin on COM3 is
// dump-COM3.bin).
#pragma once

#include <string>
#include <vector>

// "COM5" in any case gives 5; anything but COM1..COM256 gives 0. Windows
// numbers its ports up to 256; beyond COM30 the flasher's search does not go.
int com_number(const char* text);

struct PortList {
    bool ok = false;
    std::vector<int> coms;  // ok: the COM numbers in the order given
    std::string bad;        // not ok: the item that is no port (perhaps empty), or one given twice
    bool repeated = false;  // not ok: bad names a port given twice
};

// A comma-separated list of COM1..COM256, each at most once; no empty items.
PortList parse_port_list(const std::string& text);

// FILE with "-COM<n>" before the extension of its last component (the part
// from its last dot, unless that dot begins the name): dump.bin gives
// dump-COM3.bin, out/dump gives out/dump-COM3, .bin gives .bin-COM3. Both
// "/" and "\" end a folder's name.
std::string file_for_port(const std::string& file, int com);

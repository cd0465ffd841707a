// Finding the device: the remembered port first, at both speeds, then every
// port from COM1 to COM30.
#include "device/rs232.h"
#include "device/setup.h"

namespace {

constexpr const char* line_mode = "8N1";

// The two cartridge modes a Tarnlink RW reports; anything else is not one.
bool answers_as_device() {
    const std::uint8_t mode = request_value(protocol::cmd_cart_mode);
    return mode == 1 || mode == 2;
}

}  // namespace

std::uint8_t com_try_port() {
    bdrate = protocol::baud_slow;
    if (RS232_OpenComport(cport_nr, bdrate, line_mode) != 0) return 0;
    RS232_flushRX(cport_nr);
    if (answers_as_device()) return 1;

    RS232_CloseComport(cport_nr);
    bdrate = protocol::baud_fast;
    if (RS232_OpenComport(cport_nr, bdrate, line_mode) == 0) {
        RS232_flushRX(cport_nr);
        if (answers_as_device()) return 1;
        RS232_CloseComport(cport_nr);
    }
    bdrate = protocol::baud_slow;
    return 0;
}

std::uint8_t com_test_port() {
    if (com_try_port() != 0) return 1;

    for (int index = 0; index < RS232_PORTNR; index++) {
        if (RS232_OpenComport(index, bdrate, line_mode) != 0) continue;
        cport_nr = index;
        if (answers_as_device()) {
            write_config();
            return 1;
        }
        RS232_CloseComport(index);
        if (RS232_OpenComport(index, protocol::baud_fast, line_mode) != 0) continue;
        if (answers_as_device()) {
            write_config();
            return 1;
        }
        RS232_CloseComport(index);
    }
    return 0;
}

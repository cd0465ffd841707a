// What Linux's sysfs tells of the device behind a character device number:
// the driver of a serial port and, for FTDI's ftdi_sio, its latency timer.
#pragma once

#include "platform/platform.h"

namespace platform::sysfs {

// root is "/sys" (a test's own tree otherwise). False when sysfs has no
// device for the number (pseudo-terminals have none) or names no driver.
bool adapter_of(const char* root, unsigned major, unsigned minor, AdapterInfo* info);

}  // namespace platform::sysfs

// The one ioctl of macOS's serial driver family that the port needs: it sets
// any speed (in bits per second) on a serial device, where termios only
// knows the standard rates. Declared here as Apple documents it, since a
// toolchain without the IOKit headers must build the program too.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#if !defined(IOSSIOSPEED)
#define IOSSIOSPEED _IOW('T', 2, speed_t)
#endif

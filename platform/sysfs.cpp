#include "platform/sysfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace platform::sysfs {

namespace {

// /sys/dev/char/M:m leads to the tty's class device; its "device" is the
// port's own device (a usb-serial port, a USB interface, a platform UART),
// bound to the driver by "driver" and, for ftdi_sio, carrying the
// latency_timer attribute in milliseconds.
bool device_file(const char* root, unsigned major, unsigned minor, const char* name, char* path,
                 std::size_t size) {
    const int n = std::snprintf(path, size, "%s/dev/char/%u:%u/device/%s", root, major, minor, name);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

bool adapter_of(const char* root, unsigned major, unsigned minor, AdapterInfo* info) {
    *info = AdapterInfo{};
    char path[4096];
    char target[4096];
    if (!device_file(root, major, minor, "driver", path, sizeof path)) return false;
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = 0;
    const char* slash = std::strrchr(target, '/');
    const char* driver = slash != nullptr ? slash + 1 : target;
    if (driver[0] == 0 || std::strlen(driver) >= sizeof info->driver) return false;
    std::strcpy(info->driver, driver);

    if (device_file(root, major, minor, "latency_timer", path, sizeof path)) {
        if (std::FILE* file = std::fopen(path, "r")) {
            char text[16] = {};
            if (std::fgets(text, sizeof text, file) != nullptr) {
                char* end = nullptr;
                const long ms = std::strtol(text, &end, 10);
                if (end != text && (*end == '\n' || *end == 0) && ms >= 0 && ms <= 255)
                    info->latency_ms = static_cast<int>(ms);
            }
            std::fclose(file);
        }
    }
    return true;
}

}  // namespace platform::sysfs

#include <cstdio>

#include "flasher/flasher.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
    platform::utf8_arguments(argc, argv);
    // Ctrl+C and the device time-outs end the process without flushing
    // stdio, so no console text may wait in a buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return flasher_main(argc, argv);
}

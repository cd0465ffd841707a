#include <cstdio>

#include "flasher/flasher.h"

int main(int argc, char* argv[]) {
    // Ctrl+C and the device time-outs end the process without flushing
    // stdio, so no console text may wait in a buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return flasher_main(argc, argv);
}

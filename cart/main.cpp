#include <cstdio>

#include "cart/cart.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
    platform::utf8_arguments(argc, argv);
    // Failures and Ctrl+C end the process without flushing stdio.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return cart_main(argc, argv);
}

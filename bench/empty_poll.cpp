// How long the flasher's count-bounded waits span on this machine: 200,000
// empty polls (the acknowledgement time-out) and 20,000 (the 64-byte block
// read), on a pseudo-terminal opened through the serial layer, with the CPU
// time the process spends meanwhile. A figure, not an assertion.
//
// Self-contained: it makes its own pseudo-terminal and port directory
// (TARNLINK_PORT_DIR) and removes them at the end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "device/rs232.h"

namespace {

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Span {
    double wall;
    double cpu;
    long delivered;
};

Span empty_polls(int port, long count) {
    unsigned char buffer[64];
    long delivered = 0;
    const double wall = seconds(CLOCK_MONOTONIC);
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < count; ++i) delivered += RS232_PollComport(port, buffer, 64);
    return {seconds(CLOCK_MONOTONIC) - wall, seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu, delivered};
}

void report(const char* what, long count, const Span& span) {
    std::printf("%-44s %7ld polls: %7.3f s  (%5.1f us each, CPU %4.1f%%)%s\n", what, count,
                span.wall, span.wall / static_cast<double>(count) * 1e6,
                100.0 * span.cpu / span.wall, span.delivered != 0 ? "  [bytes arrived!]" : "");
}

}  // namespace

int main() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    char dir[] = "/tmp/tarnlink-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string link = std::string(dir) + "/COM1";
    if (symlink(ptsname(master), link.c_str()) != 0) {
        std::perror("symlink");
        return 1;
    }
    setenv("TARNLINK_PORT_DIR", dir, 1);

    int status = 0;
    if (RS232_OpenComport(0, 1000000, "8N1") != 0) {
        status = 1;
    } else {
        std::printf("empty polls on a pseudo-terminal at 1,000,000 baud (%s)\n", ptsname(master));
        report("acknowledgement time-out", 200000, empty_polls(0, 200000));
        for (int i = 0; i < 3; ++i) report("64-byte block read time-out", 20000, empty_polls(0, 20000));

        // The far end gone: every poll fails at once, and still costs about
        // as much as an empty one.
        close(master);
        report("hung-up line (block read count)", 20000, empty_polls(0, 20000));
        RS232_CloseComport(0);
        report("closed index (block read count)", 20000, empty_polls(0, 20000));
    }
    unlink(link.c_str());
    rmdir(dir);
    return status;
}

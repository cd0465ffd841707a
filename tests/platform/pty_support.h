// Pseudo-terminals for the tests of the POSIX platform layer: a master that
// the test holds as the far end of the line, and a port directory
// (TARNLINK_PORT_DIR) whose COM<n> entries lead to slaves.
#pragma once

#include <functional>
#include <string>

namespace pty_support {

// A pseudo-terminal pair; the test side is the master.
struct Pty {
    int master = -1;
    std::string slave_path;

    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void close_master();
    // Writes all bytes to the master: they arrive at the slave.
    void send(const std::string& bytes) const;
    // Reads from the master until `count` bytes came or `timeout_ms` passed.
    std::string receive(std::size_t count, int timeout_ms) const;
};

// A temporary directory set as TARNLINK_PORT_DIR for the object's lifetime.
struct PortDir {
    std::string path;

    PortDir();
    ~PortDir();
    PortDir(const PortDir&) = delete;
    PortDir& operator=(const PortDir&) = delete;

    // Makes COM<com> a symbolic link to target.
    void link(int com, const std::string& target) const;
    std::string entry(int com) const;
};

// Waits until the descriptor has `count` bytes of input waiting (FIONREAD).
bool wait_for_input(int fd, int count, int timeout_ms);

// The line settings of a terminal read with the kernel's own struct termios2
// (TCGETS2), independently of the platform layer's declaration of it. On a
// master they are the slave's.
struct KernelLine {
    unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    unsigned ispeed = 0, ospeed = 0;
    unsigned char vmin = 0, vtime = 0;
    bool speed_in_ospeed = false;  // output speed field is BOTHER
    bool input_speed_as_output = false;  // input speed field is 0
};
bool read_kernel_line(int fd, KernelLine* line);

// Runs `body` in a forked child (standard output to /dev/null, the serial
// layer's table forgotten), optionally as user and group 65534 without
// supplementary groups; returns its exit status, or -1.
int run_child(const std::function<int()>& body, bool drop_privileges);

// TIOCGEXCL: whether the terminal is in exclusive mode; -1 on failure.
int exclusive_flag(int fd);

}  // namespace pty_support

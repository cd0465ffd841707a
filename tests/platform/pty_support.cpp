/*
 * Gives tests a serial line without hardware: a pseudo-terminal pair, a directory of COM links
 * that can lead to its slave, and a forked child to run code in. The link directory is announced
 * through an environment variable, which is shared by the whole process, so two PortDir objects
 * alive at once would overwrite each other's setting. Timed waits fix a deadline on the steady
 * clock first, so repeated short waits cannot stretch the total.
 */
#include "tests/platform/pty_support.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <cstdio>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/rs232.h"

namespace pty_support {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever". Fractions are cut: 0.9 ms
// left counts as 0.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Pty::Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("no slave name");
    slave_path = name;
    // Non-blocking, so a full line gives EAGAIN in send() instead of hanging the test.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() { close_master(); }

void Pty::close_master() {
    if (master >= 0) close(master);
    // Marks it closed, so the destructor after an explicit call cannot close a descriptor number
    // reused since.
    master = -1;
}

void Pty::send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            throw std::runtime_error("write to the master failed");
        }
    }
}

std::string Pty::receive(std::size_t count, int timeout_ms) const {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < count) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms_left(deadline)) <= 0) break;
        char buffer[512];
        // Takes whatever is there, so the result can exceed count: asked for 10 with 20 waiting,
        // it may return 20.
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;  // EIO: no slave open
        if (ms_left(deadline) == 0) break;
    }
    return got;
}

PortDir::PortDir() {
    char name[] = "/tmp/tarnlink-ports-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("no temporary directory");
    path = name;
    // mkdtemp creates the directory with mode 0700.
    chmod(name, 0755);  // so that a child without privileges finds its ports too
    setenv("TARNLINK_PORT_DIR", name, 1);
}

PortDir::~PortDir() {
    // rmdir needs an empty directory; unlinking absent entries just fails.
    for (int com = 1; com <= 256; ++com) unlink(entry(com).c_str());
    rmdir(path.c_str());
    unsetenv("TARNLINK_PORT_DIR");
}

void PortDir::link(int com, const std::string& target) const {
    unlink(entry(com).c_str());
    if (symlink(target.c_str(), entry(com).c_str()) != 0) throw std::runtime_error("no symlink");
}

std::string PortDir::entry(int com) const { return path + "/COM" + std::to_string(com); }

bool wait_for_input(int fd, int count, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) return false;
        // Overshoot fails at once: 5 waiting for a count of 3 gives false.
        if (waiting >= count) return waiting == count;
        if (ms_left(deadline) == 0) return false;
        usleep(200);
    }
}

int run_child(const std::function<int()>& body, bool drop_privileges) {
    // Otherwise the child inherits unflushed output, which could appear twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        rs232_reset_state();
        // User last: without root the groups could no longer be changed.
        if (drop_privileges &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
             setresuid(65534, 65534, 65534) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace pty_support

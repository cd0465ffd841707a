// Appending a record on POSIX systems: O_APPEND makes the move to the end
// and the write one step for every process that has the file open. And
// standard output without stdio, and scratch files.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "platform/append.h"

namespace platform {

int append_to_file(const char* path, const void* bytes, std::size_t size) {
    int fd = -1;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;

    // A regular file takes a write whole; only a full disk or a signal cuts
    // one short, and then the rest still belongs at the end.
    const char* at = static_cast<const char*>(bytes);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        const ssize_t put = write(fd, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

void write_standard_output(const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t put = write(STDOUT_FILENO, at, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
}

std::FILE* open_scratch_file() { return std::tmpfile(); }

}  // namespace platform

// Appending a record on Windows: a handle opened with FILE_APPEND_DATA and
// without FILE_WRITE_DATA writes only at the end of the file. The move to
// the end and the write are not one step everywhere (Wine takes the size
// first, and so does the C runtime's append mode), so the appenders also
// take turns: each holds an exclusive lock on one byte far past any log's
// end while it writes. The lock only orders appenders; it never covers the
// bytes written, which Windows' mandatory locks would then refuse.
#include <cerrno>
#include <string>

#include "platform/append.h"
#include "platform/wide_text.h"

namespace platform {

int append_to_file(const char* path, const void* bytes, std::size_t size) {
    std::wstring wide_path;
    if (!wide::to_wide(path, wide_path)) return EILSEQ;
    // Others may read, append and even rename or delete the log meanwhile.
    // Read access only for the lock, which wants read or write access.
    const HANDLE file = CreateFileW(wide_path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return wide::errno_of(GetLastError());

    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFEu;
    turn.OffsetHigh = 0x7FFFFFFFu;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) {
        const int error = wide::errno_of(GetLastError());
        CloseHandle(file);
        return error;
    }

    int error = 0;
    const char* at = static_cast<const char*>(bytes);
    std::size_t left = size;
    while (left > 0 && error == 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(file, at, chunk, &put, nullptr)) error = wide::errno_of(GetLastError());
        else if (put == 0) error = EIO;
        at += put;
        left -= put;
    }
    UnlockFileEx(file, 0, 1, 0, &turn);
    if (!CloseHandle(file) && error == 0) error = EIO;
    return error;
}

}  // namespace platform

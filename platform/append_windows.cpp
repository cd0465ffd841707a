// Appending a record on Windows: a handle opened with FILE_APPEND_DATA and
// without FILE_WRITE_DATA writes only at the end of the file. The move to
// the end and the write are not one step everywhere (Wine takes the size
// first, and so does the C runtime's append mode), so the appenders also
// take turns: each holds an exclusive lock on one byte far past any log's
// end while it writes. The lock only orders appenders; it never covers the
// bytes written, which Windows' mandatory locks would then refuse.
#include <cerrno>
#include <cstdio>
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

void write_standard_output(const void* bytes, std::size_t size) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* at = static_cast<const char*>(bytes);
    while (size > 0 && out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD put = 0;
        const DWORD chunk = size > 0x10000u ? 0x10000u : static_cast<DWORD>(size);
        if (!WriteFile(out, at, chunk, &put, nullptr) || put == 0) return;
        at += put;
        size -= put;
    }
}

std::FILE* open_scratch_file() {
    // The C runtime's tmpfile makes its file in the root of the drive, where
    // a user may not write; this one is in the user's temporary folder, and
    // "D" removes it when it is closed.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"tlc", 0, name) == 0) return nullptr;
    std::FILE* file = _wfopen(name, L"w+bD");
    if (file == nullptr) DeleteFileW(name);
    return file;
}

}  // namespace platform

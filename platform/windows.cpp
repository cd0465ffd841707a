// The platform operations on Windows: the Win32 serial-port calls exactly as
// the serial layer passes them, and
// the C runtime's console, sleep, exit and signal operations.
//
// A Handle is the Win32 HANDLE reinterpreted as an integer; invalid_handle
// (-1) is INVALID_HANDLE_VALUE.
//
// Text crosses this file in UTF-8: the arguments, the profile directory and
// file names go through the wide (UTF-16) calls and are converted here, as
// the C runtime's narrow ones use the ANSI code page, which turns every
// character it lacks into "?".
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"

namespace platform {
namespace {

HANDLE win32(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// INVALID_HANDLE_VALUE is also the pseudo-handle of the current process, on
// which the serial calls simply fail; calls on it are not made at all, so
// that an index without a port can never reach anything.
bool is_invalid(Handle handle) { return win32(handle) == INVALID_HANDLE_VALUE; }

static_assert(sizeof(Handle) == sizeof(HANDLE), "a Handle holds a HANDLE");
static_assert(purge_rx_clear == PURGE_RXCLEAR && purge_rx_abort == PURGE_RXABORT &&
                  purge_tx_clear == PURGE_TXCLEAR && purge_tx_abort == PURGE_TXABORT,
              "purge flags carry the Win32 values");
static_assert(escape_set_rts == SETRTS && escape_clr_rts == CLRRTS && escape_set_dtr == SETDTR &&
                  escape_clr_dtr == CLRDTR,
              "line functions carry the Win32 values");
static_assert(modem_cts_on == MS_CTS_ON && modem_dsr_on == MS_DSR_ON && modem_rlsd_on == MS_RLSD_ON,
              "modem bits carry the Win32 values");

// UTF-16 from a wide call as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size) - 1);
    return out;
}

// UTF-8 as UTF-16 for a wide call. False (errno EILSEQ) for bytes that are
// no UTF-8: a replacement character would name another file.
bool to_wide(const char* text, std::wstring& out) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (size <= 0) {
        errno = EILSEQ;
        return false;
    }
    out.assign(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size) - 1);
    return true;
}

// The console's output code page before the switch to UTF-8, given back at
// the end so that the console window's later programs see their own; 0
// while nothing was switched.
UINT console_code_page_before = 0;

void restore_console_code_page() {
    if (console_code_page_before != 0) SetConsoleOutputCP(console_code_page_before);
}

// A console window shows the bytes written to it in its output code page;
// piped output is the bytes themselves and needs nothing.
void console_shows_utf8() {
    DWORD mode = 0;
    if (console_code_page_before != 0 || !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
    const UINT before = GetConsoleOutputCP();
    if (before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    console_code_page_before = before;
    std::atexit(restore_console_code_page);
}

}  // namespace

Handle open_port(const char* device_name) {
    // Read and write access, no sharing (exclusive use), no security
    // attributes, existing devices only, plain synchronous use, no template.
    const HANDLE port = CreateFileA(device_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    return reinterpret_cast<Handle>(port);
}

ConfigureResult configure_port(Handle handle, const char* mode_str) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA(mode_str, &dcb)) return ConfigureResult::mode_refused;
    if (is_invalid(handle) || !SetCommState(win32(handle), &dcb))
        return ConfigureResult::settings_refused;

    // Reads return at once with what has arrived; writes have no time-out.
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(win32(handle), &timeouts)) return ConfigureResult::timeouts_refused;
    return ConfigureResult::ok;
}

int read_port(Handle handle, unsigned char* buffer, int size) {
    if (is_invalid(handle) || size <= 0) return 0;
    DWORD count = 0;
    if (!ReadFile(win32(handle), buffer, static_cast<DWORD>(size), &count, nullptr)) return 0;
    return static_cast<int>(count);
}

bool write_port(Handle handle, const unsigned char* bytes, int size, int* written) {
    if (written != nullptr) *written = 0;
    if (is_invalid(handle) || size < 0) return false;
    DWORD count = 0;
    const BOOL ok = WriteFile(win32(handle), bytes, static_cast<DWORD>(size), &count, nullptr);
    if (written != nullptr) *written = static_cast<int>(count);
    return ok != 0;
}

void purge_port(Handle handle, unsigned flags) {
    if (!is_invalid(handle)) PurgeComm(win32(handle), flags);
}

void drain_port(Handle handle) {
    if (!is_invalid(handle)) FlushFileBuffers(win32(handle));
}

bool modem_status(Handle handle, unsigned long* status) {
    DWORD bits = 0;
    if (is_invalid(handle) || !GetCommModemStatus(win32(handle), &bits)) return false;
    *status = bits;
    return true;
}

void escape_port(Handle handle, int function) {
    if (!is_invalid(handle)) EscapeCommFunction(win32(handle), static_cast<DWORD>(function));
}

void close_port(Handle handle) {
    if (!is_invalid(handle)) CloseHandle(win32(handle));
}

void sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

int read_console_char() { return std::getchar(); }

void discard_console_input() {
    // fflush on an input stream is undefined in ISO C, but the Microsoft C
    // runtime (msvcrt.dll, which MinGW-w64 links by default) defines it: it
    // clears the stream's buffer, dropping what was read ahead and not yet
    // handed out. This is the call the original program makes.
    std::fflush(stdin);
}

void exit_process(int status) {
    restore_console_code_page();
    _exit(status);
}

const char* profile_directory() {
    static std::string directory;
    const DWORD size = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (size == 0) return nullptr;
    std::wstring wide(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", wide.data(), size);
    if (length >= size) return nullptr;
    wide.resize(length);
    directory = to_utf8(wide.c_str());
    return directory.c_str();
}

char path_separator() { return '\\'; }

void install_interrupt_handler(void (*handler)(int)) {
    // The C runtime runs a SIGINT handler on the thread that the console
    // creates for the Ctrl+C event, not by interrupting the main thread.
    std::signal(SIGINT, handler);
}

void utf8_arguments(int& argc, char**& argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    if (pointers.empty()) {
        int count = 0;
        if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
            for (int i = 0; i < count; ++i) texts.push_back(to_utf8(wide[i]));
            LocalFree(wide);
            for (std::string& text : texts) pointers.push_back(text.data());
            pointers.push_back(nullptr);
        }
    }
    // Without a wide command line the runtime's arguments are all there is.
    if (!pointers.empty()) {
        argc = static_cast<int>(pointers.size()) - 1;
        argv = pointers.data();
    }
    console_shows_utf8();
}

std::FILE* open_file(const char* path, const char* mode) {
    std::wstring wide_path, wide_mode;
    if (!to_wide(path, wide_path) || !to_wide(mode, wide_mode)) return nullptr;
    return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

bool rename_file(const char* from, const char* to) {
    std::wstring wide_from, wide_to;
    if (!to_wide(from, wide_from) || !to_wide(to, wide_to)) return false;
    return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const char* path) {
    std::wstring wide;
    if (!to_wide(path, wide)) return false;
    return DeleteFileW(wide.c_str()) != 0;
}

bool stderr_is_terminal() {
    // A console has a console mode; a pipe, a file and NUL have none.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void write_stderr(const char* text) {
    // Through stdio (unbuffered for standard error), so that a console
    // shows the UTF-8 text as the rest of the program's; the handler runs on
    // a thread of its own here, where stdio is safe.
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace platform

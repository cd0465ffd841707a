// The platform operations on Windows: the Win32 serial-port calls exactly as
// the serial layer passes them, and
// the C runtime's console, sleep, exit and signal operations.
//
// A Handle is the Win32 HANDLE reinterpreted as an integer; invalid_handle
// (-1) is INVALID_HANDLE_VALUE.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

void exit_process(int status) { _exit(status); }

const char* profile_directory() { return std::getenv("USERPROFILE"); }

char path_separator() { return '\\'; }

void install_interrupt_handler(void (*handler)(int)) {
    // The C runtime runs a SIGINT handler on the thread that the console
    // creates for the Ctrl+C event, not by interrupting the main thread.
    std::signal(SIGINT, handler);
}

}  // namespace platform

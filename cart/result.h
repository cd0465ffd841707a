// What one command of tarnlink-cart found: its exit status, a short result
// code, the message the text output shows and the facts behind them. The
// commands fill it in; the printer (printer.h) renders it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct Command;

inline constexpr int CART_OK = 0;
inline constexpr int CART_FAILED = 1;  // the device or the cartridge failed
inline constexpr int CART_USAGE = 2;   // the command line or a file
inline constexpr int CART_INTERRUPTED = 130;

enum class Code : std::uint8_t {
    ok,
    mismatch,     // the cartridge does not hold the file
    unstable,     // the cartridge's data changed between reads
    no_answer,    // a block of the window came back short twice
    timeout,      // the device stopped acknowledging, or the erase did not end
    not_found,    // no Tarnlink RW answered
    refused,      // PCB Rev A, or firmware the device cannot serve
    stopped,      // write: stopped at a warning before anything was erased
    file_error,   // a file that cannot be read, or an output that cannot be written
    usage,        // the command line
    interrupted,  // Ctrl+C
};

// "ok", "mismatch", ..., "no-answer", "not-found", "file-error".
const char* code_name(Code code);
// 0, 1 or 2, as the table of exit statuses says.
int status_of(Code code);

struct Facts {
    // The device, once one answered.
    int port = 0;  // COM number; 0: none yet
    int speed = 0;
    bool identified = false;
    std::uint8_t pcb = 0;
    const char* pcbName = "";
    std::uint8_t firmware = 0;
    std::uint8_t cartridgeMode = 0;
    // The flash chip, once its ID was read.
    bool flashIdRead = false;
    std::array<std::uint8_t, 8> flashId{};
    const char* chip = "";
    // The command's file and the bytes saved, compared or written.
    const char* file = nullptr;
    std::uint32_t bytes = 0;
    // A comparison of the window with what it should hold.
    bool compared = false;
    std::uint32_t differCount = 0;
    std::uint32_t differFirst = 0;  // cartridge address of the first difference
    std::uint8_t writtenByte = 0;   // what the file (or the write) has there
    std::uint8_t readByte = 0;      // what the cartridge has there
    std::uint32_t durationMs = 0;
    // The digests of the file's bytes (write, verify) or of the window saved
    // (read), in lowercase hexadecimal; empty when not computed.
    std::string md5, sha1;
    // A short guess at why a cartridge failed, where a command makes one.
    const char* likelyCause = nullptr;
};

struct Result {
    const Command* command = nullptr;  // nullptr: the command line itself
    Code code = Code::ok;
    int status = CART_OK;
    std::string message;  // what went wrong, for standard error; empty when nothing did
    const char* hint = nullptr;  // what to try, a line after the message
    std::string warning;  // a warning that did not stop the command
    Facts facts;
};

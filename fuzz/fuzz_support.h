// Helpers shared by the fuzz targets: a failed invariant, a scratch
// directory that lives as long as the fuzzer, and the capture of what the
// code under test prints.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// An invariant that does not hold: say which and abort, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void fail(const char* format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "\n*** fuzz invariant broken: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::abort();
}

// A directory of its own under the system's temporary directory, created on
// first use and removed when the fuzzer ends.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnlink-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
        static std::string removed;
        removed = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return pattern;
    }();
    return dir;
}

// While it lives, the C stream named by `which` (stdout or stderr as the
// code under test sees them) writes into memory. libFuzzer and the
// sanitizers keep writing to the real descriptors.
class Capture {
public:
    explicit Capture(FILE*& which) : which_(which), saved_(which) {
        stream_ = open_memstream(&buffer_, &size_);
        if (stream_ == nullptr) fail("open_memstream failed");
        which_ = stream_;
    }
    ~Capture() {
        restore();
        std::free(buffer_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Ends the capture and returns what was written.
    const std::string& text() {
        restore();
        return text_;
    }

private:
    void restore() {
        if (stream_ == nullptr) return;
        std::fflush(stream_);
        text_.assign(buffer_, size_);
        which_ = saved_;
        std::fclose(stream_);
        stream_ = nullptr;
    }

    FILE*& which_;
    FILE* saved_;
    FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::string text_;
};

}  // namespace fuzz

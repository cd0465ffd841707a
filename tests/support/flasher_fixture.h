// A gtest fixture base for in-process tests of the flasher on the fake
// platform: every test starts from the program's start-up state, with
// devices the test attaches, and can watch the console and the exit status.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "device/rs232.h"
#include "device/setup.h"
#include "flasher/flasher.h"
#include "tests/support/fake_platform.h"

namespace tarnlink_test {

// A scripted device that answers one-letter requests from a table at once,
// and remembers the speed the host last set on the line.
class AnsweringPeer : public fake::ScriptedPeer {
public:
    std::map<char, std::uint8_t> answers;
    // Answer only while the host runs the line at this speed (0: any).
    int answer_only_at_baud = 0;
    int baud = 0;  // of the host's latest configure, 0 before the first
    int opens = 0;
    int closes = 0;

    AnsweringPeer() {
        on_receive = [this](fake::ScriptedPeer&, std::uint64_t now) { answer(now); };
    }

    void host_opened(std::uint64_t) override { ++opens; }
    void host_closed(std::uint64_t) override { ++closes; }
    void host_configured(const std::string& mode, std::uint64_t) override {
        const auto at = mode.find("baud=");
        baud = at == std::string::npos ? 0 : std::atoi(mode.c_str() + at + 5);
    }

    void answer(std::uint64_t now) {
        if (received.empty()) return;
        if (answer_only_at_baud != 0 && baud != answer_only_at_baud) return;
        const auto it = answers.find(received.back());
        if (it != answers.end()) send_byte(it->second, now);
    }
};

// What a piece of code left on the console, and how it ended.
struct Outcome {
    std::string out;
    std::string err;
    std::optional<int> exit_status;  // set when it ended the process
};

inline constexpr const char* config_name = "tarnlink-flasher-config.ini";

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spill(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A directory of its own under the system's temporary directory, removed
// with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnlink-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class FlasherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        rs232_reset_state();
        setup_reset_state();
        flasher_reset_state();
    }

    void TearDown() override {
        flasher_reset_state();
        // The world must not point at peers that are about to go.
        fake::reset();
    }

    // A device on port COM<com> (1..30), owned by the fixture.
    template <class P = AnsweringPeer, class... Args>
    P& attach(int com, Args&&... args) {
        auto peer = std::make_unique<P>(std::forward<Args>(args)...);
        P& ref = *peer;
        fake::world().ports[com] = &ref;
        peers_.push_back(std::move(peer));
        return ref;
    }

    // Opens COM<com> as the port in use, as discovery leaves it, and forgets
    // the calls that took.
    void connect(int com, int baud = 1000000) {
        cport_nr = com - 1;
        ASSERT_EQ(RS232_OpenComport(cport_nr, baud, "8N1"), 0);
        fake::world().calls.clear();
    }

    // A fresh directory as the user's profile directory.
    const std::filesystem::path& use_profile_dir() {
        if (!profile_) {
            profile_ = std::make_unique<ScratchDir>();
            profile_text_ = profile_->path().string();
        }
        fake::world().profile = profile_text_.c_str();
        return profile_->path();
    }

    // Runs f with standard output and standard error captured; an end of the
    // process inside it is caught and reported. Assert after it: gtest's own
    // failure messages printed meanwhile would land in the capture.
    template <class F>
    static Outcome run(F&& f) {
        Outcome outcome;
        std::fflush(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        try {
            f();
        } catch (const fake::ProcessExit& exit) {
            outcome.exit_status = exit.status;
        } catch (...) {
            stop_capture(outcome);
            throw;
        }
        stop_capture(outcome);
        return outcome;
    }

    // Runs f, which must end the process, and returns the exit status.
    template <class F>
    static int exit_status_of(F&& f) {
        try {
            f();
        } catch (const fake::ProcessExit& exit) {
            return exit.status;
        }
        ADD_FAILURE() << "the code returned instead of ending the process";
        return -1;
    }

private:
    static void stop_capture(Outcome& outcome) {
        std::fflush(nullptr);
        outcome.out = ::testing::internal::GetCapturedStdout();
        outcome.err = ::testing::internal::GetCapturedStderr();
    }

    std::vector<std::unique_ptr<fake::Peer>> peers_;
    std::unique_ptr<ScratchDir> profile_;
    std::string profile_text_;
};

}  // namespace tarnlink_test

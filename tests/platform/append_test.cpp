// Appending records on POSIX: the file is created and never truncated, the
// failures carry their reason, and records of processes appending to one
// file at the same time never mix.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/append.h"
#include "platform/process.h"

namespace {

const std::string ops = TARNLINK_PROCESS_OPS;

class Append : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnlink-append-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static std::string content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int append(const std::string& path, const std::string& text) const {
        return platform::append_to_file(path.c_str(), text.data(), text.size());
    }
    std::string dir_;
};

TEST_F(Append, CreatesTheFileAndKeepsWhatWasThere) {
    const std::string log = dir_ + "/run.log";
    EXPECT_EQ(append(log, "first\n"), 0);
    EXPECT_EQ(content(log), "first\n");
    EXPECT_EQ(append(log, std::string("second \0 with a zero\n", 21)), 0);
    EXPECT_EQ(append(log, ""), 0);
    EXPECT_EQ(content(log), std::string("first\nsecond \0 with a zero\n", 27));
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::owner_write);
}

TEST_F(Append, FailuresCarryTheirReason) {
    EXPECT_EQ(append(dir_ + "/no/such/folder/run.log", "x\n"), ENOENT);
    EXPECT_EQ(append(dir_, "x\n"), EISDIR);
    EXPECT_EQ(append("", "x\n"), ENOENT);
}

TEST_F(Append, RecordsOfProcessesAppendingAtOnceNeverMix) {
    // Eight processes, 400 records each, from ten bytes to past what a pipe
    // or a page holds at once; the checker wants every record whole once.
    const std::string log = dir_ + "/shared.log";
    ASSERT_GE(platform::start_child({ops, "append-all", "8", log, "400"}), 0);
    platform::ChildEvent e;
    std::string err;
    do {
        e = platform::wait_child(60000);
        if (e.kind == platform::ChildEventKind::diagnostics) err += e.bytes;
    } while (e.kind != platform::ChildEventKind::ended && e.kind != platform::ChildEventKind::none);
    ASSERT_EQ(e.kind, platform::ChildEventKind::ended);
    ASSERT_EQ(e.status, 0) << err;

    ASSERT_GE(platform::start_child({ops, "check-log", log, "8", "400"}), 0);
    std::string verdict;
    do {
        e = platform::wait_child(60000);
        if (e.kind == platform::ChildEventKind::output) verdict += e.bytes;
    } while (e.kind != platform::ChildEventKind::ended && e.kind != platform::ChildEventKind::none);
    EXPECT_EQ(e.status, 0) << verdict;
    EXPECT_EQ(verdict, "3200 records, each whole\n");
}

}  // namespace

// Child processes on POSIX: arguments arrive as given, standard output and
// error come back apart and whole however much there is, whichever child
// ends first is reported first, exit statuses and signals, and Ctrl+C
// reaches every child, each ending on its own handler.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

using platform::ChildEvent;
using platform::ChildEventKind;

const std::string ops = TARNLINK_PROCESS_OPS;

struct Collected {
    std::string out, err;
    int status = -1;
};

// Every event until each child has ended, per child.
std::map<int, Collected> collect_all() {
    std::map<int, Collected> by_child;
    while (platform::running_children() > 0) {
        const ChildEvent e = platform::wait_child(30000);
        if (e.kind == ChildEventKind::none) {
            ADD_FAILURE() << "no event within 30 s";
            break;
        }
        if (e.kind == ChildEventKind::output) by_child[e.child].out += e.bytes;
        if (e.kind == ChildEventKind::diagnostics) by_child[e.child].err += e.bytes;
        if (e.kind == ChildEventKind::ended) by_child[e.child].status = e.status;
    }
    return by_child;
}

class Children : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnlink-children-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // A failed case must not leave children for the next one.
        std::ofstream(dir_ + "/go").put('x');
        collect_all();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
};

TEST_F(Children, ArgumentsArriveAsGiven) {
    const std::vector<std::string> args = {
        "plain", "", "two words", "tab\there", "quote \" inside", "back\\slash\\", "trailing\\\\\"",
        "new\nline", "Grüße 日本語", std::string("invalid \xff\xfe bytes"), "-", "--json"};
    std::vector<std::string> line = {ops, "args"};
    line.insert(line.end(), args.begin(), args.end());
    const int child = platform::start_child(line);
    ASSERT_GE(child, 0);
    const auto got = collect_all();

    std::string expected;
    for (const std::string& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
    EXPECT_EQ(got.at(child).out, expected);
    EXPECT_EQ(got.at(child).err, "");
    EXPECT_EQ(got.at(child).status, 0);
}

TEST_F(Children, OutputAndDiagnosticsComeBackApartAndWhole) {
    // Far more than a pipe holds, on both at once: a parent that read one
    // pipe to its end before the other would wait forever.
    const int a = platform::start_child({ops, "spew", "1000000"});
    const int b = platform::start_child({ops, "spew", "300001"});
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const auto got = collect_all();
    EXPECT_EQ(got.at(a).out, std::string(1000000, 'o'));
    EXPECT_EQ(got.at(a).err.size(), 1000000u);
    EXPECT_EQ(got.at(b).out.size(), 300001u);
    EXPECT_EQ(got.at(b).err.size(), 300001u);
    EXPECT_EQ(got.at(a).status, 0);
    EXPECT_EQ(got.at(b).status, 0);
}

TEST_F(Children, ExitStatusesAndSignals) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"exit", "0"}, 0}, {{"exit", "1"}, 1}, {{"exit", "2"}, 2}, {{"exit", "130"}, 130},
        {{"no-such-mode"}, 2},
    };
    std::map<int, int> expected;
    for (const Case& c : cases) {
        std::vector<std::string> line = {ops};
        line.insert(line.end(), c.args.begin(), c.args.end());
        const int child = platform::start_child(line);
        ASSERT_GE(child, 0);
        expected[child] = c.status;
    }
    // One ended by a signal: 128 + the signal, as a shell reports it.
    const int aborted = platform::start_child({ops, "abort"});
    ASSERT_GE(aborted, 0);
    expected[aborted] = 128 + SIGABRT;
    std::map<int, int> got;
    for (const auto& [child, c] : collect_all()) got[child] = c.status;
    EXPECT_EQ(got, expected);
}

TEST_F(Children, WhicheverEndsFirstIsReportedFirst) {
    const std::string go = dir_ + "/go";
    const int slow = platform::start_child({ops, "wait-file", go});
    const int quick = platform::start_child({ops, "exit", "3"});
    ASSERT_GE(slow, 0);
    ASSERT_GE(quick, 0);

    ChildEvent e = platform::wait_child(30000);
    EXPECT_EQ(e.kind, ChildEventKind::ended);
    EXPECT_EQ(e.child, quick);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(platform::running_children(), 1);

    // The other one is still waiting: a bounded wait comes back empty.
    e = platform::wait_child(50);
    EXPECT_EQ(e.kind, ChildEventKind::none);

    std::ofstream(go).put('x');
    e = platform::wait_child(30000);
    EXPECT_EQ(e.kind, ChildEventKind::ended);
    EXPECT_EQ(e.child, slow);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(platform::running_children(), 0);
    EXPECT_EQ(platform::wait_child(-1).kind, ChildEventKind::none);  // nothing left to wait for
}

TEST_F(Children, InterruptReachesEveryChildAndEachEndsOnItsOwnHandler) {
    constexpr int count = 4;
    std::map<int, Collected> got;
    for (int i = 0; i < count; i++) {
        const int child = platform::start_child({ops, "interruptible"});
        ASSERT_GE(child, 0);
        got[child];
    }
    // Each has installed its handler once it said "ready".
    int ready = 0;
    while (ready < count) {
        const ChildEvent e = platform::wait_child(30000);
        ASSERT_EQ(e.kind, ChildEventKind::diagnostics);
        got[e.child].err += e.bytes;
        if (got[e.child].err == "ready\n") ready++;
    }
    platform::interrupt_children();
    EXPECT_EQ(platform::wait_child(30000).kind, ChildEventKind::interrupted);
    for (auto& [child, c] : collect_all()) {
        got[child].out += c.out;
        got[child].status = c.status;
    }
    for (const auto& [child, c] : got) {
        EXPECT_EQ(c.out, "stopped\n") << "child " << child;
        EXPECT_EQ(c.status, 130) << "child " << child;
    }
}

TEST_F(Children, AProgramThatCannotBeStartedIsReported) {
    errno = 0;
    EXPECT_EQ(platform::start_child({dir_ + "/missing"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::start_child({}), -1);
    EXPECT_EQ(platform::running_children(), 0);
}

TEST(OwnProgram, IsThisTestProgram) {
    const std::string path = platform::own_program_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace

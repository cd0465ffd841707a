// The POSIX platform layer's file operations: paths are the system's bytes,
// a rename replaces the file it is given as new name, and only files are
// removed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace {

class PosixFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnlink-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A path in the test's folder, as bytes.
    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    static std::string content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void make(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string dir_;
};

// UTF-8 and bytes that are no UTF-8 at all name files alike.
const std::string names[] = {"caf\xC3\xA9 \xC5\xA1\xC5\xA5.bin", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.bin",
                             "latin1 \xE9\xFF.bin"};

TEST_F(PosixFiles, OpenFileTakesThePathsBytes) {
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::FILE* file = platform::open_file(at(name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::fputs("image", file), 1);
        std::fclose(file);
        EXPECT_EQ(content(at(name)), "image");

        file = platform::open_file(at(name).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    EXPECT_EQ(platform::open_file(at("absent.bin").c_str(), "rb"), nullptr);
}

TEST_F(PosixFiles, RenameReplacesTheTargetAndFailsWithoutASource) {
    make(at(names[0]), "new");
    make(at(names[1]), "old");
    EXPECT_TRUE(platform::rename_file(at(names[0]).c_str(), at(names[1]).c_str()));
    EXPECT_FALSE(std::filesystem::exists(at(names[0])));
    EXPECT_EQ(content(at(names[1])), "new");

    EXPECT_FALSE(platform::rename_file(at(names[0]).c_str(), at(names[2]).c_str()));
    EXPECT_FALSE(std::filesystem::exists(at(names[2])));
}

TEST_F(PosixFiles, RemoveTakesFilesOnly) {
    make(at(names[2]), "x");
    EXPECT_TRUE(platform::remove_file(at(names[2]).c_str()));
    EXPECT_FALSE(std::filesystem::exists(at(names[2])));
    EXPECT_FALSE(platform::remove_file(at(names[2]).c_str()));

    ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
    EXPECT_FALSE(platform::remove_file(at("folder").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(at("folder")));
}

TEST_F(PosixFiles, ArgumentsStayAsTheyAre) {
    std::string program = "flasher";
    std::string argument = "latin1 \xE9.bin";
    char* vector[] = {program.data(), argument.data(), nullptr};
    int argc = 2;
    char** argv = vector;
    platform::utf8_arguments(argc, argv);
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(argv, vector);
    EXPECT_EQ(std::string(argv[1]), "latin1 \xE9.bin");
}

}  // namespace

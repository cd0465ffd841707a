// The system's MD5 and SHA-1 against a second implementation: coreutils'
// md5sum and sha1sum on the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/hash.h"
#include "tests/support/coreutils_digest.h"

namespace {

namespace fs = std::filesystem;

// The iterators copy the bytes unchanged up to the end of the file. A file that cannot be opened
// gives an empty vector, not an error.
std::vector<std::uint8_t> content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Digests : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "tarnlink-hash-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string make(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path goes to md5sum and sha1sum.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The digests of the file's bytes equal what md5sum and sha1sum say.
    static void expect_as_coreutils(const std::string& path) {
        SCOPED_TRACE(path);
        const std::vector<std::uint8_t> bytes = content(path);
        platform::Digests d;
        ASSERT_TRUE(platform::digest_bytes(bytes.data(), bytes.size(), d));
        const std::string md5 = coreutils::md5sum(path);
        const std::string sha1 = coreutils::sha1sum(path);
        // The 16 bytes of an MD5 make 32 hex digits and the 20 of a SHA-1 make 40. An answer of
        // another length stops here instead of showing up as a wrong digest.
        ASSERT_EQ(md5.size(), 32u);
        ASSERT_EQ(sha1.size(), 40u);
        EXPECT_EQ(platform::hex_digest(d.md5), md5);
        EXPECT_EQ(platform::hex_digest(d.sha1), sha1);
    }

    std::string dir_;
};

TEST_F(Digests, AgreeWithMd5sumAndSha1sum) {
    std::vector<std::uint8_t> pattern(3 * 1024 * 1024 + 7);
    // Since 131 is odd, i * 131 repeats every 256 bytes; i >> 9 adds one more every 512, so byte 0
    // is 0 and byte 512 is 1.
    for (std::size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    expect_as_coreutils(TARNLINK_SOURCE_DIR "/rom/colorbars.bin");
    expect_as_coreutils(make("empty.bin", {}));
    expect_as_coreutils(make("one.bin", {0x00}));
    // Lengths around the 64-byte block and its padding boundary.
    expect_as_coreutils(make("55.bin", std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + 55)));
    // 55 bytes, the 0x80 mark and the 8-byte length fill one block exactly. 56 bytes push the
    // length into a second block, and 64 need a whole block of padding.
    expect_as_coreutils(make("56.bin", std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + 56)));
    expect_as_coreutils(make("64.bin", std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + 64)));
    expect_as_coreutils(make("pattern.bin", pattern));
}

TEST_F(Digests, OfTheFirstHalfDifferFromTheWhole) {
    // The 2 KB digests of a dump come from the same call on a shorter span.
    std::vector<std::uint8_t> dump(4096);
    // The second half repeats the first (bytes 0 and 2048 are both 0), so length alone separates
    // the two inputs.
    for (std::size_t i = 0; i < dump.size(); i++) dump[i] = static_cast<std::uint8_t>(i % 2048 * 7);
    platform::Digests whole;
    platform::Digests half;
    ASSERT_TRUE(platform::digest_bytes(dump.data(), dump.size(), whole));
    ASSERT_TRUE(platform::digest_bytes(dump.data(), 2048, half));
    EXPECT_NE(whole.md5, half.md5);
    EXPECT_NE(whole.sha1, half.sha1);
    const std::string path = make("half.bin", std::vector<std::uint8_t>(dump.begin(), dump.begin() + 2048));
    EXPECT_EQ(platform::hex_digest(half.md5), coreutils::md5sum(path));
}

}  // namespace

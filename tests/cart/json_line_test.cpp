// JSON lines: one line, keys in the order set, and any bytes in a string
// (names in any language, quotes, backslashes, control characters, bytes
// that are no UTF-8) give valid JSON that reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart/json_line.h"

namespace {

TEST(JsonLine, IsOneLineWithTheKeysInTheirOrder) {
    Json record;
    record["command"] = "write";
    record["status"] = 0;
    record["bytes"] = 4096;
    record["device"] = {{"pcb", 5}, {"pcb_name", "Rev E"}};
    record["differ"] = nullptr;
    EXPECT_EQ(json_line(record),
              R"({"command":"write","status":0,"bytes":4096,"device":{"pcb":5,"pcb_name":"Rev E"},"differ":null})");
}

TEST(JsonLine, AnyNameReadsBackAsItWas) {
    const std::vector<std::string> names = {
        "game.bin", "Spiel für Ömer.bin", "日本語のゲーム.bin", "🎮.bin", "say \"hi\".bin",
        "C:\\roms\\back\\slash\\", "new\nline\ttab\r.bin", std::string("nul\0byte", 8), "\x7f\x1b[31m.bin"};
    for (const std::string& name : names) {
        Json record;
        record["file"] = name;
        const std::string line = json_line(record);
        EXPECT_EQ(line.find('\n'), std::string::npos) << name;
        EXPECT_EQ(Json::parse(line).at("file").get<std::string>(), name) << line;
    }
}

TEST(JsonLine, BytesThatAreNoUtf8BecomeReplacementCharacters) {
    struct Case {
        std::string name, reads_back;
    };
    const std::vector<Case> cases = {
        {"latin1 \xe9t\xe9.bin", "latin1 \xef\xbf\xbdt\xef\xbf\xbd.bin"},   // ISO 8859-1 bytes
        {"cut \xe6\x97", "cut \xef\xbf\xbd"},                               // a character cut short
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        Json record;
        record["file"] = c.name;
        std::string line;
        ASSERT_NO_THROW(line = json_line(record)) << c.name;
        Json back;
        ASSERT_NO_THROW(back = Json::parse(line)) << line;
        EXPECT_EQ(back.at("file").get<std::string>(), c.reads_back) << line;
    }
}

}  // namespace

// Registry dumps and binary dumps.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/support/scoped_state_root.h"
#include "rtlib/tests/logger_test_support.h"

using cv::testing::ReadLines;
using cv::testing::TextAfter;

namespace {

// Registry path that the first test fills and dumps.
constexpr const char* kDumped = "SOFTWARE\\Orvanta\\DumpTest";

// The text of every line, the header cut off at the end of the position field.
std::vector<std::string> Texts(const std::string& file) {
    // Each line is cut after "F<" and then after the next ">", leaving only the message; a line
    // without "F<" becomes empty.
    std::vector<std::string> texts;
    for (const std::string& line : ReadLines(file)) {
        const std::string afterFile = TextAfter(line, "F<");
        texts.push_back(TextAfter(afterFile, ">"));
    }
    return texts;
}

}  // namespace

TEST(LoggerDumpTest, SubkeysComeBeforeValuesAndOtherTypesAsHex) {
    cv::test::ScopedStateRoot root;
    ASSERT_TRUE(root.valid());
    const std::string file = (root.path() / "dump.log").string();
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kDumped, key), 0u);
    ASSERT_EQ(key.SetMultiString("multi", {"a", "b"}), 0u);
    // Stored without a terminator, yet the dump shows exactly "xy" and nothing past it.
    const char unterminated[] = {'x', 'y'};
    ASSERT_EQ(key.SetValue("raw", cv::reg::kSz, unterminated, sizeof unterminated), 0u);
    // 4000000000 does not fit a signed 32-bit value, so the expected text shows that the DWORD is
    // printed unsigned.
    ASSERT_EQ(key.SetDword("count", 4000000000u), 0u);
    ASSERT_EQ(key.SetQword("big", 1ull << 40), 0u);
    const uint8_t shortDword[] = {0x01, 0x02};
    // A two-byte value typed as DWORD does not have DWORD size, so it is dumped as hex instead of
    // a number.
    ASSERT_EQ(key.SetValue("odd", cv::reg::kDword, shortDword, sizeof shortDword), 0u);
    // Type 0x99 is not a known type, so it is labelled UNKNOWN and shown as hex.
    ASSERT_EQ(key.SetValue("blob", 0x99, shortDword, sizeof shortDword), 0u);
    cv::reg::Key child;
    ASSERT_EQ(key.CreateSubKey("Child", child), 0u);
    ASSERT_EQ(child.SetString("name", "value"), 0u);
    cv::reg::Key grandchild;
    ASSERT_EQ(child.CreateSubKey("Deeper", grandchild), 0u);

    CLogger logger;
    logger.Init(true, file);
    logger.DumpRegistry(cv::reg::Hive::LocalMachine, kDumped);
    // A key that cannot be opened produces one error line rather than nothing.
    logger.DumpRegistry(cv::reg::Hive::LocalMachine, "SOFTWARE\\Nowhere");

    // Each key's subkeys are dumped before its own values, so Child's value follows [Deeper]. The
    // root's values keep the order in which they were set. The multi-string appears as its raw
    // bytes: a, NUL, b, NUL, NUL gives 6100620000.
    const std::vector<std::string> expected = {
        "[SOFTWARE\\Orvanta\\DumpTest]",
        "[Child]",
        "[Deeper]",
        "REG_SZ name = value",
        "REG_MULTI_SZ multi = (binary) 6100620000",
        "REG_SZ raw = xy",
        "REG_DWORD count = 4000000000",
        "REG_QWORD big = 1099511627776",
        "REG_DWORD odd = (binary) 0102",
        "UNKNOWN blob = (binary) 0102",
        "Registry dump: failed to open key SOFTWARE\\Nowhere",
    };
    EXPECT_EQ(Texts(file), expected);
}

TEST(LoggerDumpTest, BinaryDumpIsUpperCaseHexWithoutSeparators) {
    cv::test::ScopedStateRoot root;
    ASSERT_TRUE(root.valid());
    const std::string file = (root.path() / "dump.log").string();
    CLogger logger;
    logger.Init(true, file);
    const uint8_t bytes[] = {0x00, 0xAB, 0x0F, 0xF0};
    // Bytes 00 AB 0F F0 are printed as two upper-case hex digits each, with no separators.
    logger.DumpBinary("v", "REG_BINARY", bytes, sizeof bytes);
    // A null buffer of length 0 leaves nothing after "(binary) ", trailing space included.
    logger.DumpBinary("e", "REG_NONE", nullptr, 0);
    EXPECT_EQ(Texts(file), (std::vector<std::string>{"REG_BINARY v = (binary) 00AB0FF0", "REG_NONE e = (binary) "}));
}

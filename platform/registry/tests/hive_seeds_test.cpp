// The hive fuzz target's seeds: hives written by the hive writer, holding
// every value type, text that needs every escape, empty and nested keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/hive_text.h"
#include "tests/support/fuzz_seeds.h"

namespace cv::reg::detail {
namespace {

using Data = std::vector<uint8_t>;

// The literal's bytes, zero bytes written in it included, its terminator not.
template <size_t N>
Data Text(const char (&literal)[N]) {
    // N counts the terminator the compiler appends, so N - 1 drops only that byte; e.g.
    // Text("one\0two\0\0") has N = 10 and yields the 9 bytes o n e 0 t w o 0 0.
    return Data(literal, literal + N - 1);
}

// One value sits on the root and the rest on a key four levels down. Besides one value per named
// type, it holds cases a parser must take: an unnamed type number, a three-byte dword, empty data,
// a name and text needing escapes, bytes that are not UTF-8, and the empty name.
KeyNode EveryValueType() {
    KeyNode root;
    root.PutValue("at the root", kDword, {1, 0, 0, 0});
    KeyNode& logging =
        root.FindOrAddChild("SOFTWARE").FindOrAddChild("Orvanta").FindOrAddChild("Cryvane").FindOrAddChild("Logging");
    logging.PutValue("None", kNone, {});
    logging.PutValue("Interface", kSz, Text("/var/log/cryvane/cvhub.log\0"));
    logging.PutValue("Expand", kExpandSz, Text("$HOME/log\0"));
    logging.PutValue("Binary", kBinary, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0xFF});
    logging.PutValue("Dword", kDword, {0x2A, 0, 0, 0});
    logging.PutValue("Big endian", kDwordBigEndian, {0, 0, 0, 0x2A});
    logging.PutValue("Link", kLink, Text("\\Registry\\Machine"));
    logging.PutValue("List", kMultiSz, Text("one\0two\0\0"));
    logging.PutValue("Resources", kResourceList, {1, 2, 3});
    logging.PutValue("Qword", kQword, {0, 0, 0, 0, 1, 0, 0, 0});
    logging.PutValue("Unknown type", 0x7FFFFFFF, {7});
    // Stored although its size does not fit the type; the registry tests show GetDword refusing
    // such data with kInvalidData.
    logging.PutValue("Short dword", kDword, {1, 2, 3});
    logging.PutValue("Empty binary", kBinary, {});
    // The name needs quote, backslash and tab escapes; the data adds a control byte, DEL and a
    // two-byte UTF-8 sequence.
    logging.PutValue("Escapes \"\\\t", kSz, Text("q\"b\\n\nt\tc\x01 del\x7f utf8 \xc3\xa9\0"));
    logging.PutValue("Not UTF-8", kSz, Text("\xff\xfe bytes"));
    logging.PutValue("", kSz, Text("default\0"));
    return root;
}

// Covers a key with neither values nor children, a deep chain, a name differing from "System" only
// in case, and a 255-character name, one short of the 256-character path Key::Create refuses.
KeyNode NestedKeys() {
    KeyNode root;
    root.FindOrAddChild("Empty");
    KeyNode& deep = root.FindOrAddChild("System")
                        .FindOrAddChild("CurrentControlSet")
                        .FindOrAddChild("Services")
                        .FindOrAddChild("cvguard");
    deep.PutValue("PluginsFolder", kSz, Text("/opt/cryvane/CryptPlugins\0"));
    deep.FindOrAddChild("Parameters").FindOrAddChild("Empty too");
    root.FindOrAddChild("system").FindOrAddChild("Second child").PutValue("x", kDword, {0, 0, 0, 0});
    root.FindOrAddChild(std::string(255, 'k'));
    return root;
}

// What people write by hand and the writer never does: comments, blank lines, CR LF.
std::string HandEdited(const std::string& hive) {
    // Each LF becomes CR LF and is followed by a comment line and a blank line, both CR LF; e.g.
    // "a\nb" becomes "a\r\n; a comment\r\n\r\nb".
    std::string out;
    for (char c : hive) {
        if (c == '\n') out += "\r";
        out += c;
        if (c == '\n') out += "; a comment\r\n\r\n";
    }
    return out;
}

// Regenerates the four seeds only when seed writing is switched on, then requires every file in
// the corpus folder to parse, including any not written here.
TEST(HiveFuzzSeeds, EverySeedParses) {
    const auto folder = cv::testing::SeedFolder("platform/registry/fuzz/corpus");
    if (cv::testing::WritingFuzzSeeds()) {
        const std::string everyType = FormatHive(EveryValueType());
        cv::testing::WriteSeed(folder, "every_type.reg", everyType);
        cv::testing::WriteSeed(folder, "nested_keys.reg", FormatHive(NestedKeys()));
        cv::testing::WriteSeed(folder, "empty.reg", FormatHive(KeyNode{}));
        cv::testing::WriteSeed(folder, "hand_edited.reg", HandEdited(everyType));
    }
    const auto seeds = cv::testing::ReadSeeds(folder);
    // Keeps a missing or empty corpus folder from passing with nothing checked.
    ASSERT_FALSE(seeds.empty());
    for (const auto& [name, bytes] : seeds) {
        KeyNode root;
        std::string error;
        // A failure names the seed and carries the parser's own error text.
        EXPECT_TRUE(ParseHive(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), root, error))
            << name << ": " << error;
    }
}

}  // namespace
}  // namespace cv::reg::detail

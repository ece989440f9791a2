// The PKCS #11 plug-in called in this process, with what the layer's server
// never passes: buffers of any size and arguments that make no sense; over
// SoftHSM2 tokens the shim hides, renames, blanks or makes unrecognisable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "cvfob/cvt_plugin.h"
#include "platform/library/shared_library.h"
#include "tests/tokens/pkcs11_fixture.h"

namespace cv::token_test {
namespace {

// Creates three SoftHSM2 tokens, loads pkcs11.so into this process, and opens it with the shim's
// settings. TearDown closes only a plug-in that loaded.
class Pkcs11DirectTest : public Pkcs11Test {
protected:
    void SetUp() override {
        Pkcs11Test::SetUp();
        if (IsSkipped()) return;
        for (const char* label : {"one", "two", "three"}) {
            serials_.push_back(softhsm_->CreateToken(label));
            ASSERT_FALSE(serials_.back().empty());
        }
        ASSERT_TRUE(plugin_.Load((install_.folder() / "Tokens" / "pkcs11.so").string())) << plugin_.error();
        const std::vector<uint8_t> settings = ShimControl::Settings();
        // The size includes the settings' trailing NUL.
        ASSERT_EQ(Entry<decltype(&CVT_Open)>("CVT_Open")(settings.data(), int(settings.size())), 0);
    }
    void TearDown() override {
        if (plugin_.loaded()) {
            EXPECT_EQ(Entry<decltype(&CVT_Close)>("CVT_Close")(), 0);
        }
    }

    // A missing entry point is reported as a failure and returned as null.
    template <typename Function>
    Function Entry(const char* name) const {
        const auto entry = plugin_.Function<Function>(name);
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

    std::vector<std::string> serials_;
    lib::SharedLibrary plugin_;
};

// count and total must both equal what fits: 64 bytes take two names, and 31 bytes take none. The
// free slot's token is never named, and neither is a blank or unrecognised token unless it still
// shows a serial; blank and unrecognised together with a serial is named. An absent token is left
// out.
TEST_F(Pkcs11DirectTest, ListsWhatFitsAndNamesTokensByTheirTrimmedSerial) {
    const auto& s = serials_;
    const struct {
        const char* tokens;
        std::vector<std::string> control;
        int size;
        int count;
        std::set<std::string> names;  // empty: any names
    } rows[] = {
        {"two tokens, two slots", {"hide " + s[2]}, 64, 2, {s[0], s[1]}},
        {"three tokens, two slots", {}, 64, 2, {}},
        {"three tokens, less than a slot", {}, 31, 0, {}},
        {"eight-digit serial and eight blanks",
         {"hide " + s[1], "hide " + s[2], "serial " + s[0] + " 12345678"},
         512,
         1,
         {"12345678"}},
        {"not recognised, with serial", {"hide " + s[1], "hide " + s[2], "unrecognised-info " + s[0]}, 512, 1, {s[0]}},
        {"not recognised, without serial",
         {"hide " + s[1], "hide " + s[2], "unrecognised-info " + s[0] + " noserial"},
         512,
         0,
         {}},
        {"the free slot's blank token alone", {"hide " + s[0], "hide " + s[1], "hide " + s[2]}, 512, 0, {}},
        {"a blank token with a serial", {"hide " + s[1], "hide " + s[2], "blank " + s[0]}, 512, 0, {}},
        {"a blank token not recognised, with serial",
         {"hide " + s[1], "hide " + s[2], "blank " + s[0], "unrecognised-info " + s[0]},
         512,
         1,
         {s[0]}},
        {"a token pulled between slot list and info", {"absent " + s[0]}, 512, 2, {s[1], s[2]}},
        {"three tokens and the free slot", {}, 512, 3, {s[0], s[1], s[2]}},
    };
    const auto getTokens = Entry<decltype(&CVT_GetTokens)>("CVT_GetTokens");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tokens);
        shim_->Set(row.control);
        std::vector<CvtName> buffer(20);
        // The filler 0x5A shows any byte that is written beyond the given size.
        std::memset(buffer.data(), 0x5A, buffer.size() * sizeof(CvtName));
        int count = -1, total = -1;
        // The status is 0 even when no name fits.
        ASSERT_EQ(getTokens(buffer.data(), row.size, &count, &total), 0);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(total, row.count);
        std::set<std::string> names;
        for (int i = 0; i < count; ++i) names.insert(buffer[size_t(i)].name);
        if (!row.names.empty()) {
            EXPECT_EQ(names, row.names);
        }
        // The buffer is zeroed as far as it goes, and not a byte further.
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        for (int i = count * kCvtNameSize; i < row.size; ++i) ASSERT_EQ(bytes[i], 0) << i;
        // The first byte past the given size keeps the filler.
        EXPECT_EQ(bytes[row.size], 0x5A);
    }
}

// Each row passes exactly one missing or senseless argument. "/x.so" with size 5 holds no NUL
// within its five bytes; a 32-byte object name is too long; a use-PIN read without a PIN is
// refused.
TEST_F(Pkcs11DirectTest, EntryPointsRefuseArgumentsThatMakeNoSense) {
    const char* token = serials_[0].c_str();
    const std::string longName(32, 'N');
    char buffer[64];
    int count = 0, total = 0, size = 0;
    uint32_t flags = 0;
    CvtTokenInfo info{};
    const auto open = Entry<decltype(&CVT_Open)>("CVT_Open");
    const auto getTokens = Entry<decltype(&CVT_GetTokens)>("CVT_GetTokens");
    const auto getTokenInfo = Entry<decltype(&CVT_GetTokenInfo)>("CVT_GetTokenInfo");
    const auto getFlags = Entry<decltype(&CVT_GetObjectFlags)>("CVT_GetObjectFlags");
    const auto getObjects = Entry<decltype(&CVT_GetObjects)>("CVT_GetObjects");
    const auto read = Entry<decltype(&CVT_ReadObject)>("CVT_ReadObject");
    const auto write = Entry<decltype(&CVT_WriteObject)>("CVT_WriteObject");
    const auto remove = Entry<decltype(&CVT_DeleteObject)>("CVT_DeleteObject");
    const auto settings = Entry<decltype(&CVT_Settings)>("CVT_Settings");
    const auto getInfo = Entry<decltype(&CVT_GetInfo)>("CVT_GetInfo");
    const struct {
        const char* call;
        std::function<CvtStatus()> run;
    } rows[] = {
        {"open without settings but a size", [&] { return open(nullptr, 5); }},
        {"open with settings without a NUL", [&] { return open("/x.so", 5); }},
        {"tokens without counters", [&] { return getTokens(buffer, 64, nullptr, &total); }},
        {"tokens without a buffer", [&] { return getTokens(nullptr, 64, &count, &total); }},
        {"token info without a record", [&] { return getTokenInfo(token, nullptr); }},
        {"token info without a token", [&] { return getTokenInfo(nullptr, &info); }},
        {"flags of a name of 32 bytes", [&] { return getFlags(token, longName.c_str(), &flags); }},
        {"objects without counters", [&] { return getObjects(token, buffer, 64, &count, nullptr); }},
        {"read with use-PIN and no PIN", [&] { return read(token, "Ikey", nullptr, 1, buffer, 64, &size); }},
        {"read into a negative size", [&] { return read(token, "Ikey", "", 0, buffer, -1, &size); }},
        {"write of data that is not there", [&] { return write(token, "Ikey", "", 0, 0, nullptr, 8); }},
        {"write of a negative size", [&] { return write(token, "Ikey", "", 0, 0, buffer, -8); }},
        {"delete without an object", [&] { return remove(token, nullptr, "", 0); }},
        {"settings with nowhere to put them", [&] { return settings(nullptr, nullptr, 0, nullptr, nullptr); }},
        {"info without a record", [&] { return getInfo(nullptr); }},
    };
    // Every row must answer CVT_BAD_PARAMETER, and a failure names its row.
    for (const auto& row : rows) EXPECT_EQ(row.run(), CVT_BAD_PARAMETER) << row.call;
}

}  // namespace
}  // namespace cv::token_test

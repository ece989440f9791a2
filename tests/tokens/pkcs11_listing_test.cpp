// The token list of the PKCS #11 plug-in, called in this process with
// buffers the layer's server never passes, over SoftHSM2 tokens the shim
// hides, renames or makes unrecognisable.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cvfob/cvt_plugin.h"
#include "platform/library/shared_library.h"
#include "tests/tokens/pkcs11_fixture.h"

namespace cv::token_test {
namespace {

// Loads pkcs11.so into the test process itself and opens it with the shim's settings, so
// CVT_GetTokens can be called with buffer sizes the server never uses, over three tokens made per
// test.
class Pkcs11ListingTest : public Pkcs11Test {
protected:
    void SetUp() override {
        Pkcs11Test::SetUp();
        // The base SetUp's skip returns only from the base, so this check stops token creation and
        // loading when SoftHSM2 is missing.
        if (IsSkipped()) return;
        for (const char* label : {"one", "two", "three"}) {
            serials_.push_back(softhsm_->CreateToken(label));
            ASSERT_FALSE(serials_.back().empty());
        }
        ASSERT_TRUE(plugin_.Load((install_.folder() / "Tokens" / "pkcs11.so").string())) << plugin_.error();
        const std::vector<uint8_t> settings = ShimControl::Settings();
        ASSERT_EQ(Entry<decltype(&CVT_Open)>("CVT_Open")(settings.data(), int(settings.size())), 0);
    }
    // CVT_Close is called only when the library was loaded, so a skipped or failed setup makes no
    // call into it.
    void TearDown() override {
        if (plugin_.loaded()) {
            EXPECT_EQ(Entry<decltype(&CVT_Close)>("CVT_Close")(), 0);
        }
    }

    // Looks up the named export typed as the declared signature; a missing symbol is reported as a
    // failure with its name but still returned as null.
    template <typename Function>
    Function Entry(const char* name) const {
        const auto entry = plugin_.Function<Function>(name);
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

    std::vector<std::string> serials_;
    lib::SharedLibrary plugin_;
};

TEST_F(Pkcs11ListingTest, ListsWhatFitsAndNamesTokensByTheirTrimmedSerial) {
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
        {"eight-digit serial and eight blanks", {"hide " + s[1], "hide " + s[2], "serial " + s[0] + " 12345678"},
         512, 1, {"12345678"}},
        {"not recognised, with serial", {"hide " + s[1], "hide " + s[2], "unrecognised-info " + s[0]}, 512, 1,
         {s[0]}},
        {"not recognised, without serial", {"hide " + s[1], "hide " + s[2], "unrecognised-info " + s[0] + " noserial"},
         512, 0, {}},
        {"the free slot's blank token", {"hide " + s[0], "hide " + s[1], "hide " + s[2], "show-blank"}, 512, 1, {""}},
    };
    const auto getTokens = Entry<decltype(&CVT_GetTokens)>("CVT_GetTokens");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tokens);
        shim_->Set(row.control);
        // Twenty names prefilled with 0x5A, so any byte the plug-in leaves alone is told apart
        // from the zeros it writes.
        std::vector<CvtName> buffer(20);
        std::memset(buffer.data(), 0x5A, buffer.size() * sizeof(CvtName));
        int count = -1, total = -1;
        // The size is in bytes, not names: the rows expect 64 bytes to hold two names, 31 bytes
        // none, and the count to equal the total even when more tokens exist than fit.
        ASSERT_EQ(getTokens(buffer.data(), row.size, &count, &total), 0);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(total, row.count);
        std::set<std::string> names;
        for (int i = 0; i < count; ++i) names.insert(buffer[size_t(i)].name);
        // Rows whose names vary by run, such as which two of three tokens fit, check only the
        // count.
        if (!row.names.empty()) {
            EXPECT_EQ(names, row.names);
        }
        // The buffer is zeroed as far as it goes, and not a byte further.
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        // From the end of the last written name up to size every byte must be zero; with size 31
        // and count 0 that is bytes 0 to 30.
        for (int i = count * kCvtNameSize; i < row.size; ++i) ASSERT_EQ(bytes[i], 0) << i;
        // The byte right at size must still hold the fill, so nothing is written past the given
        // size.
        EXPECT_EQ(bytes[row.size], 0x5A);
    }
}

}  // namespace
}  // namespace cv::token_test

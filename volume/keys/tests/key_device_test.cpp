// The configured token device: opened only when one is configured, with its
// settings, and the one token the key operations require.
#include "volume/keys/key_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/user_root.h"
#include "tests/support/token_stand_in.h"
#include "volume/settings/key_path_settings.h"

namespace cv::volume {
namespace {

using testing::StandInTokens;
using testing::TokenStandIn;

class KeyDeviceTest : public testing::UserRootTest {
protected:
    // Stores plugin as the device's file name and the settings with their explicit size, so bytes
    // after an embedded NUL are kept; strcpy needs plugin to fit in fileName.
    static void Configure(const char* plugin, const std::string& settings) {
        CvtDeviceInfo device{};
        std::strcpy(device.fileName, plugin);
        ASSERT_EQ(SetKeyPathSettings(&device, settings.data(), settings.size()), 0u);
    }
    // Records what the token layer was asked to do: opens and closes, flags, the plug-in and
    // settings it got, the token selected and the objects written.
    TokenStandIn tokens_;
};

TEST_F(KeyDeviceTest, NothingIsOpenedWithoutAConfiguredDevice) {
    std::string plugin = "stale";
    std::vector<uint8_t> settings{1};
    // With no device configured, the query reports false and empties both outputs, replacing the
    // stale name and the one-byte settings, and the open never reaches the layer.
    EXPECT_FALSE(QueryKeyDevice(&plugin, &settings));
    EXPECT_EQ(OpenKeyDevice(nullptr, 31, &plugin, &settings), nullptr);
    EXPECT_EQ(plugin, "");
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(tokens_.state().opened, 0);
    EXPECT_FALSE(KeyDevice(nullptr, 31).SelectSingleToken(nullptr, 31));
}

TEST_F(KeyDeviceTest, TheConfiguredDeviceOpensWithItsSettingsAndFlags) {
    // Six bytes: the trailing NUL belongs to the settings and must reach the layer unchanged.
    Configure("pkcs11.so", std::string("/m.so\0", 6));
    std::string plugin;
    std::vector<uint8_t> settings;
    EXPECT_TRUE(QueryKeyDevice(&plugin, &settings));
    {
        // The flags given here are the ones the layer sees at open; leaving the scope must close
        // the device exactly once.
        KeyDevice device(nullptr, 0x13);
        ASSERT_TRUE(device.is_open());
        EXPECT_EQ(tokens_.state().plugin, "pkcs11.so");
        EXPECT_EQ(tokens_.state().settings, std::vector<uint8_t>({'/', 'm', '.', 's', 'o', 0}));
        EXPECT_EQ(tokens_.state().openFlags, 0x13u);
        EXPECT_EQ(tokens_.state().closed, 0);
    }
    EXPECT_EQ(tokens_.state().closed, 1) << "closed when the object goes";

    // Makes the layer refuse to open, so both the free function (here with null outputs) and the
    // object report no device.
    tokens_.state().device = false;
    EXPECT_EQ(OpenKeyDevice(nullptr, 31, nullptr, nullptr), nullptr);
    EXPECT_FALSE(KeyDevice(nullptr, 31).is_open());
}

TEST_F(KeyDeviceTest, OnlyASingleTokenIsSelected) {
    Configure("pkcs11.so", "");
    const struct {
        const char* what;
        std::vector<std::string> tokens;
        bool selected;
    } cases[] = {
        {"one token", {"Token A"}, true},
        {"no token", {}, false},
        {"two tokens", {"Token A", "Token B"}, false},
    };
    // Selection succeeds only for exactly one token, and the layer is then told its name; with
    // none or two, nothing is selected.
    for (const auto& c : cases) {
        tokens_.state().tokens = c.tokens;
        tokens_.state().selected.clear();
        KeyDevice device(nullptr, 31);
        EXPECT_EQ(device.SelectSingleToken(nullptr, 31), c.selected) << c.what;
        EXPECT_EQ(tokens_.state().selected, c.selected ? "Token A" : "") << c.what;
    }
}

TEST_F(KeyDeviceTest, AnObjectIsWrittenOnlyToASingleToken) {
    const uint8_t key[64] = {1, 2, 3};
    EXPECT_FALSE(WriteObjectToSingleToken(nullptr, "Ikey", key, sizeof key)) << "no device configured";
    Configure("pkcs11.so", "");
    ASSERT_TRUE(WriteObjectToSingleToken(nullptr, "Ikey", key, sizeof key));
    StandInTokens& tokens = tokens_.state();
    // The write path opens and writes with 0x13 and passes 0 as the object flags.
    EXPECT_EQ(tokens.openFlags, 0x13u);
    EXPECT_EQ(tokens.writeFlags, 0x13u);
    EXPECT_EQ(tokens.writeObjectFlags, 0u);
    EXPECT_EQ(tokens.objects["Ikey"], std::vector<uint8_t>(key, key + sizeof key));
    EXPECT_EQ(tokens.closed, tokens.opened);

    // A second token makes the write refuse without creating the object; an unwritable token fails
    // too, and every open is still matched by a close.
    tokens.tokens.push_back("Token 2");
    EXPECT_FALSE(WriteObjectToSingleToken(nullptr, "Iother", key, sizeof key));
    EXPECT_EQ(tokens.objects.count("Iother"), 0u);
    tokens.tokens.pop_back();
    tokens.writable = false;
    EXPECT_FALSE(WriteObjectToSingleToken(nullptr, "Iother", key, sizeof key));
    EXPECT_EQ(tokens.closed, tokens.opened);
}

}  // namespace
}  // namespace cv::volume

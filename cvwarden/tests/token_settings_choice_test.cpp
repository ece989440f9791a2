// What the token settings decide: the list, the plug-in of each entry, the
// settings button, the "changed" rule and what is stored when.
#include "cvwarden/token_settings_choice.h"

#include <gtest/gtest.h>

#include "cvwarden/tests/settings_fakes.h"

namespace cvwarden {
namespace {

using testing::Device;
using testing::RecordingPort;

// Two plug-ins share a display name: only their positions tell them apart.
const std::vector<CvtDeviceInfo> kDevices = {
    Device("pkcs11.so", "PKCS #11", 0x37),
    Device("cvslota.so", "Aladdin eToken", 0x35),
    Device("cvslotc.so", "Aladdin eToken", 0x37),
    Device("onewire.so", "1-Wire", 0x00),
};

// The stored "CVSLOTC.SO" matches the third device only when case is ignored, giving entry 3
// (device index 2 plus one for "none"). DeviceOf is null for 0, for negatives and for 5, which is
// past the four devices.
TEST(TokenSettingsChoice, ListsNoneFirstAndSelectsTheStoredPluginByPosition) {
    const TokenSettingsChoice choice(kDevices, "CVSLOTC.SO");
    EXPECT_EQ(choice.Entries("none"),
              (std::vector<std::string>{"none", "PKCS #11", "Aladdin eToken", "Aladdin eToken", "1-Wire"}));
    EXPECT_EQ(choice.InitialEntry(), 3) << "the second of two equal names, found by file name without case";
    EXPECT_STREQ(choice.DeviceOf(3)->fileName, "cvslotc.so");
    EXPECT_STREQ(choice.DeviceOf(2)->fileName, "cvslota.so");
    for (const int entry : {0, -1, 5}) EXPECT_EQ(choice.DeviceOf(entry), nullptr) << entry;

    // An empty or unknown stored file name selects "none", and with no devices the list holds only
    // the none text.
    EXPECT_EQ(TokenSettingsChoice(kDevices, "").InitialEntry(), 0);
    EXPECT_EQ(TokenSettingsChoice(kDevices, "gone.so").InitialEntry(), 0);
    EXPECT_EQ(TokenSettingsChoice({}, "pkcs11.so").Entries("none"), std::vector<std::string>{"none"});
}

TEST(TokenSettingsChoice, TheSettingsButtonNeedsAPluginWithASettingsDialog) {
    const TokenSettingsChoice choice(kDevices, "pkcs11.so");
    // Entry 0 is "none" and entry 4 is 1-Wire, whose capabilities are 0; the three plug-ins
    // between them are expected to offer a settings dialog.
    const bool expected[] = {false, true, true, true, false};
    for (int entry = 0; entry < 5; ++entry) EXPECT_EQ(choice.SettingsEnabled(entry), expected[entry]) << entry;
}

TEST(TokenSettingsChoice, ChangedComparesWithWhatIsStored) {
    // Each case is a stored KeyPath, a selected entry and whether Changed reports a difference; an
    // empty KeyPath counts as changed for every entry, even "none".
    const struct {
        const char* keyPath;
        int entry;
        bool changed;
    } cases[] = {
        {"pkcs11.so", 1, false}, {"pkcs11.so", 2, true}, {"pkcs11.so", 0, true},
        {"PKCS11.SO", 1, true},  // exact file names here: the stored spelling is replaced
        {"", 0, true},           {"", 1, true},          {"gone.so", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenSettingsChoice(kDevices, c.keyPath).Changed(c.entry), c.changed)
            << c.keyPath << " / " << c.entry;
    }
}

// Three choices share one port, so the stores accumulate: the unchanged choice adds none, and the
// other two add one each with null settings.
TEST(TokenSettingsChoice, OkStoresOnlyAChangedChoiceWithoutSettings) {
    RecordingPort port;
    TokenSettingsChoice unchanged(kDevices, "pkcs11.so");
    EXPECT_TRUE(unchanged.Accept(1, port));
    EXPECT_TRUE(port.stores.empty()) << "OK without a change writes nothing";
    EXPECT_FALSE(unchanged.StoredAnything());

    TokenSettingsChoice none(kDevices, "pkcs11.so");
    EXPECT_TRUE(none.Accept(0, port));
    ASSERT_EQ(port.stores.size(), 1u);
    EXPECT_EQ(port.stores[0].plugin, "");
    EXPECT_FALSE(port.stores[0].withSettings) << "the plug-ins' settings stay";

    TokenSettingsChoice other(kDevices, "pkcs11.so");
    EXPECT_TRUE(other.Accept(3, port));
    ASSERT_EQ(port.stores.size(), 2u);
    EXPECT_EQ(port.stores[1].plugin, "cvslotc.so");
    EXPECT_FALSE(port.stores[1].withSettings);
}

// Store error 5 makes Accept return false and leaves keyPath_ as before, so the entry still counts
// as changed.
TEST(TokenSettingsChoice, AFailedStoreIsReportedAndRefusesOk) {
    RecordingPort port;
    port.storeError = 5;
    TokenSettingsChoice choice(kDevices, "pkcs11.so");
    EXPECT_FALSE(choice.Accept(2, port));
    EXPECT_EQ(port.reported, std::vector<uint32_t>{5});
    EXPECT_FALSE(choice.StoredAnything());
    EXPECT_TRUE(choice.Changed(2)) << "the stored choice is still the old one";

    port.editedBlock = {1, 2, 3};
    // Entry 2 still differs from the stored plug-in, so its dialog starts empty, and the failing
    // store of the edited block is reported a second time.
    choice.EditSettings(2, port);
    EXPECT_EQ(port.reported, (std::vector<uint32_t>{5, 5}));
    EXPECT_FALSE(choice.StoredAnything());
}

TEST(TokenSettingsChoice, SettingsStartFromTheStoredBlockOnlyForTheStoredPlugin) {
    RecordingPort port;
    port.storedPlugin = "pkcs11.so";
    port.storedSettings = {'/', 'a', 0};
    port.editedBlock = {'/', 'b', 0};

    // The entry matches the stored plug-in, so the block read back through ReadStored is what the
    // plug-in dialog starts from.
    TokenSettingsChoice choice(kDevices, "pkcs11.so");
    choice.EditSettings(1, port);
    ASSERT_EQ(port.edits.size(), 1u);
    EXPECT_EQ(port.edits[0].plugin, "pkcs11.so");
    EXPECT_EQ(port.edits[0].current, port.storedSettings);
    ASSERT_EQ(port.stores.size(), 1u) << "stored at once";
    EXPECT_EQ(port.stores[0].plugin, "pkcs11.so");
    EXPECT_TRUE(port.stores[0].withSettings);
    EXPECT_EQ(port.stores[0].settings, port.editedBlock);
    EXPECT_TRUE(choice.StoredAnything()) << "a later Cancel still reports the change";

    // Another plug-in starts empty; once stored, it is the stored one.
    choice.EditSettings(3, port);
    ASSERT_EQ(port.edits.size(), 2u);
    EXPECT_TRUE(port.edits[1].current.empty());
    EXPECT_EQ(port.stores.back().plugin, "cvslotc.so");
    // Storing the settings moved keyPath_ to "cvslotc.so", so entry 3 is now unchanged and the
    // following Accept writes nothing.
    EXPECT_FALSE(choice.Changed(3));
    EXPECT_TRUE(choice.Accept(3, port));
    EXPECT_EQ(port.stores.size(), 2u) << "OK after the settings stored nothing more";

    // Unreadable stored settings: the button does nothing.
    port.readable = false;
    // Entry 3 is now the stored one, so ReadStored is asked first; its failure ends the call
    // before the plug-in dialog opens.
    choice.EditSettings(3, port);
    EXPECT_EQ(port.edits.size(), 2u);
    // A plug-in without a settings dialog, and "none", never get one.
    choice.EditSettings(4, port);
    choice.EditSettings(0, port);
    EXPECT_EQ(port.edits.size(), 2u);
}

TEST(TokenSettingsChoice, CancelledOrOversizedSettingsStoreNothing) {
    RecordingPort port;
    // With no stored KeyPath every entry counts as changed, so ReadStored is never asked and the
    // edits start from an empty block.
    TokenSettingsChoice choice(kDevices, "");
    port.editStatus = CVT_CANCELLED;
    choice.EditSettings(1, port);
    port.editStatus = CVT_BAD_SETTINGS;
    choice.EditSettings(1, port);
    EXPECT_TRUE(port.stores.empty());
    EXPECT_TRUE(port.reported.empty()) << "the plug-in reports its own failures";

    port.editStatus = CVT_OK;
    // One byte over the 1024-byte limit is refused with error 87 before storing; exactly 1024
    // bytes are stored.
    port.editedBlock.assign(1025, 'x');
    choice.EditSettings(1, port);
    EXPECT_TRUE(port.stores.empty());
    EXPECT_EQ(port.reported, std::vector<uint32_t>{87});

    port.editedBlock.assign(1024, 'x');
    choice.EditSettings(1, port);
    ASSERT_EQ(port.stores.size(), 1u);
    EXPECT_EQ(port.stores[0].settings.size(), 1024u);
}

}  // namespace
}  // namespace cvwarden

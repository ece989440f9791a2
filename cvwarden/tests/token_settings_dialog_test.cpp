// Dialog 102 driven through its widgets, storing into the machine settings.
#include "cvwarden/token_settings_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QPushButton>

#include "cvwarden/layer_settings_port.h"
#include "cvwarden/tests/settings_fakes.h"
#include "cvwarden/warden_texts.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "platform/registry/hive_store.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/settings/key_path_settings.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

using cv::volume::Hive;
using cv::volume::kMainKey;
using testing::Device;

// Three plug-ins, so the list has four entries; only 1-Wire, with capabilities 0, gets a disabled
// settings button.
const std::vector<CvtDeviceInfo> kDevices = {
    Device("pkcs11.so", "PKCS #11", 0x37),
    Device("cvslota.so", "Aladdin eToken", 0x35),
    Device("onewire.so", "1-Wire", 0x00),
};

// The real machine settings, with a plug-in dialog that answers as told.
class TestPort : public LayerSettingsPort {
public:
    // Only the plug-in dialog is replaced; storing, reading back and reporting go through
    // LayerSettingsPort, so choices reach the real machine hive.
    CvtStatus EditSettings(const char* pluginFile, const std::vector<uint8_t>&, std::vector<uint8_t>& edited) override {
        asked.push_back(pluginFile);
        edited = block;
        return CVT_OK;
    }
    std::vector<uint8_t> block;
    std::vector<std::string> asked;
};

class TokenSettingsDialogTest : public cv::volume::testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        // The language files are read once per process on the first text lookup, so this folder
        // only counts if it is set before any text is read.
        SetLanguageFolder(cv::testing::DistDir() + "/Language");
    }
    static void StoreSettings(const char* plugin, const std::string& block) {
        ASSERT_EQ(cv::volume::WriteRegistryValue(Hive::LocalMachine, kMainKey, std::string("KeySettings_") + plugin,
                                                 cv::reg::kBinary, block.data(), block.size()),
                  0u);
    }
    static std::string Stored(const char* name) {
        const auto bytes = cv::volume::ReadRegistryBinary(Hive::LocalMachine, kMainKey, name);
        return std::string(bytes.begin(), bytes.end());
    }
    // The machine hive's file: rewritten by every write.
    std::pair<ino_t, std::string> Hive() const {
        // Both the inode and the bytes are compared, so a write that replaces the file with
        // identical contents still shows up.
        const auto path = root() / "var/lib/cryvane/machine.reg";
        struct stat status {};
        ::stat(path.c_str(), &status);
        return {status.st_ino, ReadFile(path)};
    }

    // Create's result is checked with EXPECT, so the dialog is returned even when building failed.
    std::unique_ptr<TokenSettingsDialog> Open(const std::string& keyPath) {
        auto dialog = std::make_unique<TokenSettingsDialog>(kDevices, keyPath, port_);
        EXPECT_TRUE(dialog->Create(nullptr));
        return dialog;
    }
    // Controls are looked up by their template ids: 1012 is the plug-in list, 1013 the settings
    // button, 1 OK and 2 Cancel.
    static QComboBox* List(TokenSettingsDialog& dialog) {
        return qobject_cast<QComboBox*>(cv::dialogs::ControlById(dialog.window(), 1012));
    }
    static QPushButton* Button(TokenSettingsDialog& dialog, int id) {
        return qobject_cast<QPushButton*>(cv::dialogs::ControlById(dialog.window(), id));
    }

    TestPort port_;
    cv::volume::testing::RecordingBoxes boxes_;
};

// The stored "cvslota.so" is the second plug-in, so entry 2 is selected. The first item must be
// the translated text rather than its key, which shows the language files were loaded.
TEST_F(TokenSettingsDialogTest, ShowsThePluginsWithTheStoredOneSelected) {
    auto dialog = Open("cvslota.so");
    QComboBox* list = List(*dialog);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(dialog->window()->windowTitle(), QStringLiteral("Token device"));
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->itemText(0), QString::fromStdString(WardenText(kTextNoDevice)));
    EXPECT_NE(list->itemText(0), QStringLiteral("STR_KEYTYPE_NONE"));
    EXPECT_EQ(list->currentIndex(), 2);
    EXPECT_TRUE(Button(*dialog, 1013)->isEnabled());

    // The settings button follows the selection.
    const bool enabled[] = {false, true, true, false};
    for (int entry = 0; entry < 4; ++entry) {
        list->setCurrentIndex(entry);
        EXPECT_EQ(Button(*dialog, 1013)->isEnabled(), enabled[entry]) << entry;
    }

    list->setCurrentIndex(1);
    dialog->window()->show();
    // The screenshot goes under the test build folder; the result of saving it is not checked.
    QDir().mkpath(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots"));
    dialog->window()->grab().save(
        QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/token-settings-102.png"));
}

// Selecting "none" and pressing OK stores the empty plug-in without settings, so
// GetKeyPathSettings returns false with an empty name while both KeySettings values keep their
// bytes.
TEST_F(TokenSettingsDialogTest, NoneAndOkEmptiesKeyPathAndKeepsEverySettingsValue) {
    StoreSettings("pkcs11.so", "/one.so");
    StoreSettings("cvslota.so", "/two.so");
    ASSERT_EQ(cv::volume::WriteRegistryString(Hive::LocalMachine, kMainKey, "KeyPath", "pkcs11.so"), 0u);

    auto dialog = Open("pkcs11.so");
    List(*dialog)->setCurrentIndex(0);
    Button(*dialog, 1)->click();
    EXPECT_EQ(dialog->window()->result(), QDialog::Accepted);
    std::string plugin = "stale";
    EXPECT_FALSE(cv::volume::GetKeyPathSettings(&plugin, nullptr));
    EXPECT_EQ(plugin, "");
    EXPECT_EQ(Stored("KeySettings_pkcs11.so"), "/one.so");
    EXPECT_EQ(Stored("KeySettings_cvslota.so"), "/two.so");
}

TEST_F(TokenSettingsDialogTest, OkWithoutAChangeWritesNothing) {
    StoreSettings("pkcs11.so", "/one.so");
    ASSERT_EQ(cv::volume::WriteRegistryString(Hive::LocalMachine, kMainKey, "KeyPath", "pkcs11.so"), 0u);
    // Snapshot taken before Open; an unchanged choice makes Accept return true without calling
    // Store, so the hive file must be untouched.
    const auto before = Hive();
    auto dialog = Open("pkcs11.so");
    Button(*dialog, 1)->click();
    EXPECT_EQ(dialog->window()->result(), QDialog::Accepted);
    EXPECT_EQ(Hive(), before);
}

TEST_F(TokenSettingsDialogTest, SettingsOfANewPluginStayStoredAfterCancel) {
    // With no stored KeyPath, entry 2 counts as changed, so the plug-in dialog starts from an
    // empty block and its answer is stored at once with cvslota.so; Cancel then undoes nothing and
    // no box is shown.
    auto dialog = Open("");
    List(*dialog)->setCurrentIndex(2);
    port_.block = {'/', 'm', '.', 's', 'o', 0};
    Button(*dialog, 1013)->click();
    EXPECT_EQ(port_.asked, std::vector<std::string>{"cvslota.so"});
    // Cancel is connected straight to reject, so nothing is stored on its way out.
    Button(*dialog, 2)->click();
    EXPECT_EQ(dialog->window()->result(), QDialog::Rejected);
    EXPECT_TRUE(dialog->choice().StoredAnything());
    std::string plugin;
    std::vector<uint8_t> settings;
    EXPECT_TRUE(cv::volume::GetKeyPathSettings(&plugin, &settings));
    EXPECT_EQ(plugin, "cvslota.so");
    EXPECT_EQ(settings, port_.block);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(TokenSettingsDialogTest, AFailedStoreShowsTheErrorAndEndsWithoutOk) {
    // A hive that cannot be parsed is never rewritten: every write fails.
    const auto hive = root() / "var/lib/cryvane/machine.reg";
    WriteFile(hive, "not a hive\n");
    auto dialog = Open("");
    List(*dialog)->setCurrentIndex(1);
    Button(*dialog, 1)->click();
    EXPECT_EQ(dialog->window()->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->choice().StoredAnything());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].icon, cv::volume::BoxIcon::kError);
    EXPECT_EQ(boxes_.shown[0].caption, WardenText(kTextBoxCaption));
    EXPECT_NE(boxes_.shown[0].text.find(WardenText(kTextSettingsNotStored)), std::string::npos);
    EXPECT_EQ(ReadFile(hive), "not a hive\n");
}

}  // namespace
}  // namespace cvwarden

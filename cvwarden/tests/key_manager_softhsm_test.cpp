// The key manager on a SoftHSM2 token through the real token layer and the
// PKCS #11 plug-in, over SoftHSM2's own module (which lists its free slot's
// blank token beside the test's) and over the tests' shim module: listing,
// import, export, delete and new keys as the dialogs do them, the layer's
// PIN dialogs and questions answered as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>

#include <algorithm>
#include <cstring>

#include "tests/support/dialog_driver.h"
#include "cvwarden/key_manager.h"
#include "cvwarden/layer_key_port.h"
#include "cvwarden/new_key.h"
#include "cvwarden/warden_logger.h"
#include "cvwarden/warden_texts.h"
#include "platform/registry/registry.h"
#include "tests/support/log_secrets.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "tests/tokens/softhsm_tokens.h"
#include "volume/partition/key_packet.h"
#include "volume/settings/key_path_settings.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

namespace fs = std::filesystem;
using cv::token_test::kUserPin;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::volume::testing::CipherHostEnvironment);

using cv::token_test::PluginModule;

class KeyManagerSoftHsmTest : public cv::volume::testing::UserRootTest,
                              public ::testing::WithParamInterface<PluginModule> {
protected:
    void SetUp() override {
        std::string why;
        const std::string module = cv::token_test::SoftHsmModule(&why);
        if (module.empty()) GTEST_SKIP() << why;
        UserRootTest::SetUp();
        SetLanguageFolder(cv::testing::DistDir() + "/Language");
        softhsm_.emplace(root(), module);
        shim_.emplace(root(), module);
        serial_ = softhsm_->CreateToken("warden");
        ASSERT_FALSE(serial_.empty());
        CvtDeviceInfo device{};
        std::strcpy(device.fileName, "pkcs11.so");
        const std::vector<uint8_t> settings = cv::token_test::ShimControl::SettingsFor(GetParam(), *softhsm_);
        ASSERT_EQ(cv::volume::SetKeyPathSettings(&device, settings.data(), settings.size()), 0u);
        cv::reg::Key logging;
        ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
        // The key manager's, the token layer's and the plug-in's logs, in the state root.
        for (const char* log : {"KeyMgr", "Token", "Token_PKCS"}) {
            ASSERT_EQ(logging.SetString(log, (root() / (std::string(log) + ".log")).string()), 0u);
        }
        WardenLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "KeyMgr");
        // The layer's PIN dialog and questions, answered as they come.
        QObject::connect(&answers_, &QTimer::timeout, [] {
            QWidget* top = cvfob::testing::TopDialog();
            if (top == nullptr) return;
            if (top->objectName() == QStringLiteral("101")) cvfob::testing::Fill(top, 1006, kUserPin);
            cvfob::testing::Press(top, 1);
        });
        answers_.start(20);
    }
    void TearDown() override {
        answers_.stop();
        UserRootTest::TearDown();
    }
    // The objects listed, sorted (the token keeps its own order).
    static std::vector<std::string> Names(const KeyManagerView& view) {
        std::vector<std::string> names;
        for (const KeyListEntry& entry : view.entries) names.emplace_back(entry.name.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The list entry of an object.
    static size_t Entry(const KeyManagerView& view, const std::string& name) {
        for (size_t i = 0; i < view.entries.size(); ++i) {
            if (name == view.entries[i].name.name) return i;
        }
        return view.entries.size();
    }

    std::optional<cv::token_test::SoftHsm> softhsm_;
    std::optional<cv::token_test::ShimControl> shim_;
    std::string serial_;
    QTimer answers_;
    cv::volume::testing::RecordingBoxes boxes_;
};

TEST_P(KeyManagerSoftHsmTest, KeysGoOnTheTokenComeBackIntoFilesAndLeaveItAgain) {
    LayerKeyPort port;
    KeyManager manager(port, 0);
    const KeyManagerView& view = manager.Refresh();
    ASSERT_TRUE(view.tokenPresent) << view.deviceText;
    EXPECT_NE(view.deviceText.find(": "), std::string::npos) << "plug-in and token: " << view.deviceText;
    EXPECT_TRUE(Names(view).empty());

    // Import a key file as "Ik1" and a logon record, both read back whole.
    std::string keyFile(100, '\0');
    for (size_t i = 0; i < keyFile.size(); ++i) keyFile[i] = char(0xA0 + i);
    WriteFile(root() / "k1.kcp", keyFile);
    ASSERT_TRUE(manager.Import((root() / "k1.kcp").string(), 'I', "k1", manager.ProtectsObjects()));
    WriteFile(root() / "logon.bin", "logon record");
    ASSERT_TRUE(manager.Import((root() / "logon.bin").string(), 'W', "0000", false));
    EXPECT_EQ(Names(manager.Refresh()), (std::vector<std::string>{"Ik1", "W0000"}));

    // A new image key beside them, made on the token.
    NewKey newKey(&port, manager.device(), LoadPartitionAlgorithms());
    ASSERT_TRUE(newKey.Create(NewKeyRequest{false, true, "k2", false, ""}));
    EXPECT_EQ(Names(manager.Refresh()), (std::vector<std::string>{"Ik1", "Ik2", "W0000"}));

    // Export: the first 64 bytes of the imported file, in a 0600 file.
    fs::create_directories(root() / "out");
    ASSERT_TRUE(manager.Export(Entry(manager.view(), "Ik1"), (root() / "out/k1.kcp").string()));
    EXPECT_EQ(ReadFile(root() / "out/k1.kcp"), keyFile.substr(0, 64));
    struct stat status {};
    ASSERT_EQ(::stat((root() / "out/k1.kcp").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_TRUE(manager.Export(Entry(manager.view(), "Ik2"), (root() / "out/k2.kcp").string()));
    const std::string k2 = ReadFile(root() / "out/k2.kcp");
    EXPECT_EQ(k2.size(), 64u);

    // Delete "Ik2" and import it back from its export.
    ASSERT_TRUE(manager.Delete(Entry(manager.view(), "Ik2")));
    EXPECT_EQ(Names(manager.Refresh()), (std::vector<std::string>{"Ik1", "W0000"}));
    ASSERT_TRUE(manager.Import((root() / "out/k2.kcp").string(), 'I', "k2", false));
    ASSERT_TRUE(manager.Export(Entry(manager.Refresh(), "Ik2"), (root() / "out/again.kcp").string()));
    EXPECT_EQ(ReadFile(root() / "out/again.kcp"), k2);

    // No key byte reaches a log.
    const std::string logs = cv::test::ReadAllLogs(root());
    EXPECT_NE(ReadFile(root() / "KeyMgr.log").find("GetSelectedObject()"), std::string::npos) << "the log was written";
    for (const std::string& secret :
         {keyFile.substr(0, 16), keyFile.substr(48, 16), k2.substr(0, 16), k2.substr(48, 16), std::string(kUserPin)}) {
        EXPECT_EQ(cv::test::SecretShown(logs, secret), "");
    }
}

TEST_P(KeyManagerSoftHsmTest, APasswordProtectedPartitionKeyLeavesNoSecretInAnyLog) {
    LayerKeyPort port;
    KeyManager manager(port, 0);
    ASSERT_TRUE(manager.Refresh().tokenPresent);
    const std::string password = "Schl\xC3\xBCsselwort 77";
    const PartitionAlgorithms algorithms = LoadPartitionAlgorithms();
    NewKey newKey(&port, manager.device(), algorithms);
    ASSERT_EQ(newKey.SetPartitionChoices(algorithms.key, algorithms.data, algorithms.hash, true, password, password),
              NewKey::PasswordCheck::kAccepted);
    ASSERT_TRUE(newKey.Create(NewKeyRequest{true, true, "disk", manager.ProtectsObjects(), ""}));

    // The object read back opens with the password.
    const fs::path file = root() / "disk.kcp";
    ASSERT_TRUE(manager.Export(Entry(manager.Refresh(), "Pdisk"), file.string()));
    const std::string stored = ReadFile(file);
    ASSERT_EQ(stored.size(), sizeof(cv::volume::PartitionKeyPacket));
    cv::volume::PartitionKeyPacket packet{};
    std::memcpy(&packet, stored.data(), sizeof packet);
    ASSERT_EQ(cv::volume::OpenPartitionKeyPacket(packet, password), cv::volume::PacketCheck::kOpened);
    const std::string master(reinterpret_cast<const char*>(packet.MasterKey), sizeof packet.MasterKey);

    const std::string logs = cv::test::ReadAllLogs(root());
    EXPECT_NE(logs.find("New partition key."), std::string::npos) << "the key manager logged: " << logs;
    const struct {
        const char* name;
        std::string secret;
    } secrets[] = {{"password", password},
                   {"master key", master.substr(0, 16)},
                   {"master key", master.substr(48, 16)},
                   {"protected block", stored.substr(cv::volume::kPartitionKeyBlockOffset, 16)},
                   {"PIN", kUserPin}};
    for (const auto& [name, secret] : secrets) EXPECT_EQ(cv::test::SecretShown(logs, secret), "") << name;
}

TEST_P(KeyManagerSoftHsmTest, TwoTokensAreTheNoTokenState) {
    ASSERT_FALSE(softhsm_->CreateToken("second").empty());
    LayerKeyPort port;
    KeyManager manager(port, 0);
    EXPECT_FALSE(manager.Refresh().tokenPresent);
    EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Modules, KeyManagerSoftHsmTest, ::testing::Values(PluginModule::kShim, PluginModule::kSoftHsm),
                         [](const auto& info) { return std::string(cv::token_test::NameOf(info.param)); });

}  // namespace
}  // namespace cvwarden

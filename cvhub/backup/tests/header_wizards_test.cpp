// The header backup and restore wizards driven offscreen: which pages they
// pass, what each summary does to the files, the questions and refusals, and
// a screenshot of every page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <cstring>
#include <filesystem>
#include <map>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvhub/backup/backup_wizard.h"
#include "cvhub/backup/restore_wizard.h"
#include "cvhub/backup/wizard_page.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/skin/skin_resources.h"
#include "tests/support/qt_application.h"
#include "platform/files/share_file.h"
#include "tests/support/image_folder.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "volume/keys/key_build.h"
#include "volume/settings/key_mode_setting.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using volume::testing::Bytes;
using volume::testing::ImageFolder;
using volume::testing::Material;
using volume::testing::RandomBytes;
using volume::testing::ReadWhole;
using volume::testing::WriteWhole;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);
const Bytes kKey = Material("wizard password");

void Screenshot(QWidget* window, const QString& name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(name));
}

template <typename T>
T* ControlOf(QWizard& wizard, int page, int id) {
    return static_cast<HeaderWizardPage*>(wizard.page(page))->Control<T>(id);
}

bool NextOffered(QWizard& wizard) { return wizard.currentPage()->isComplete(); }

// The token's objects in memory.
class MemoryObjects : public volume::HeaderObjectStore {
public:
    bool Exists(const std::string& name) override { return objects.contains(name); }
    bool Write(const std::string& name, std::span<const uint8_t> data) override {
        objects[name].assign(data.begin(), data.end());
        return true;
    }
    bool Read(const std::string& name, std::vector<uint8_t>& data) override {
        if (!objects.contains(name)) return false;
        data = objects[name];
        return true;
    }
    bool List(std::vector<std::string>& names) override {
        for (const auto& [name, data] : objects) names.push_back(name);
        return true;
    }
    std::map<std::string, Bytes> objects;
};

// Key-source controls that give the key material set by the test.
class FixedKeyInput : public KeySourceControls {
public:
    explicit FixedKeyInput(Bytes key) : key_(std::move(key)) {}
    void Attach(QWidget*, std::function<void()>) override {}
    bool Complete() const override { return true; }
    bool BuildKey(volume::CSecureMemory& key, uint32_t& length) override {
        std::memcpy(key.data(), key_.data(), key_.size());
        length = uint32_t(key_.size());
        return true;
    }
    void FocusPassword() override { ++focused; }
    void WipePasswords() override {}
    static inline int focused = 0;

private:
    Bytes key_;
};

class HeaderWizardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        LoadLanguageResources(false, cv::testing::DistDir());
        block_ = volume::testing::SaveBlock(
            volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kKey);
        folder_.MakeImage(block_);
        services_.drives = &drives_;
    }
    void TearDown() override { volume::ProgramTextMap().Clear(); }

    std::string Image() const { return folder_.image().string(); }
    // Shows the wizard and goes on to the key page with the image file as the source.
    void ToKeyPage(HeaderBackupWizard& wizard) const {
        wizard.show();
        wizard.next();
        ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kSource, 1059)->setText(QString::fromStdString(Image()));
        wizard.next();
    }
    fs::path Backup() const { return folder_.folder() / "disk.bcp"; }
    static std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }

    Bytes block_;
    ImageFolder folder_;
    testing::FakeDrives drives_;
    MemoryObjects objects_;
    HeaderWizardServices services_;
    volume::testing::RecordingBoxes boxes_;
};

TEST_F(HeaderWizardsTest, SummariesPutInTheirTwoNamesOrFallBackToTheEnglishText) {
    const char* const keys[] = {"STR_BACKUP_INFO1", "STR_BACKUP_INFO2",  "STR_BACKUP_INFO3",
                                "STR_BACKUP_INFO4", "STR_RESTORE_INFO1", "STR_RESTORE_INFO2"};
    std::map<std::string, QString> english;
    for (const char* key : keys) {
        english[key] = FormatText(key, "/a %d.img", "b%s");
        EXPECT_TRUE(english[key].contains("/a %d.img") && english[key].contains("b%s")) << key;
    }
    // No language file (the keys show) or a damaged one: the built-in English text.
    volume::ProgramTextMap().Clear();
    for (const char* key : keys) EXPECT_EQ(FormatText(key, "/a %d.img", "b%s"), english[key]) << key;
}

TEST_F(HeaderWizardsTest, AMountedSourceSkipsTheKeyPageBothWaysAndIsFoundByItsSlot) {
    drives_.Mount(3, "F:");
    drives_.Mount(40, "/home/ann/notes: (2024)");
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    wizard.show();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kWelcome);
    EXPECT_FALSE(wizard.windowIcon().availableSizes().isEmpty()) << "the program's icon";
    wizard.next();
    auto* disks = ControlOf<QComboBox>(wizard, HeaderBackupWizard::kSource, 1141);
    ASSERT_EQ(disks->count(), 2);
    EXPECT_FALSE(NextOffered(wizard)) << "no image file given yet";
    ControlOf<QRadioButton>(wizard, HeaderBackupWizard::kSource, 1140)->click();
    disks->setCurrentIndex(1);
    EXPECT_TRUE(NextOffered(wizard));
    Screenshot(&wizard, "backup-source-2412");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    wizard.back();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kSource);

    // The folder's name is never parsed: the summary names it whole.
    wizard.next();
    ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kDestination, 1059)->setText(QString::fromStdString(Backup()));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kSummary);
    EXPECT_TRUE(ControlOf<QLabel>(wizard, HeaderBackupWizard::kSummary, 1146)
                    ->text()
                    .contains(QStringLiteral("/home/ann/notes: (2024)")));
    Screenshot(&wizard, "backup-summary-2414");
    // No driver here: the backup fails, the page stays, nothing is written.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kSummary);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_BACKUP_FAILED")});
    EXPECT_FALSE(fs::exists(Backup()));
}

TEST_F(HeaderWizardsTest, WithNothingMountedTheDiskChoiceCannotGoOn) {
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    wizard.show();
    wizard.next();
    ControlOf<QRadioButton>(wizard, HeaderBackupWizard::kSource, 1140)->click();
    EXPECT_EQ(ControlOf<QComboBox>(wizard, HeaderBackupWizard::kSource, 1141)->count(), 0);
    EXPECT_FALSE(NextOffered(wizard));
}

TEST_F(HeaderWizardsTest, ARequestOpensTheDestinationPageWithoutBackAndItsKeyMakesTheBackup) {
    HeaderBackupRequest request;
    request.imagePath = Image();
    ASSERT_NE(request.key.Allocate(512), nullptr);
    std::memcpy(request.key.data(), kKey.data(), kKey.size());
    request.keyLength = uint32_t(kKey.size());
    HeaderBackupWizard wizard(nullptr, services_, &request);
    EXPECT_EQ(request.key.data(), nullptr) << "the request's key is released at once";
    wizard.show();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible() && wizard.button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(ControlOf<QRadioButton>(wizard, HeaderBackupWizard::kDestination, 1144)->isEnabled())
        << "no token device";
    Screenshot(&wizard, "backup-destination-2413");

    // An existing file is replaced only after Yes.
    WriteWhole(Backup(), RandomBytes(3000, 1), 0644);
    ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kDestination, 1059)->setText(QString::fromStdString(Backup()));
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    boxes_.Answer(volume::kIdYes);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kSummary);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>(2, TextOf("STR_BACKUP_EXISTS")));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kFinish);
    EXPECT_EQ(ReadWhole(Backup()), block_);
    struct stat status {};
    ASSERT_EQ(::stat(Backup().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    Screenshot(&wizard, "backup-finish-2415");
}

TEST_F(HeaderWizardsTest, ARequestForAMountedDiskOpensTheDestinationPageWithThatDiskAsTheSource) {
    drives_.Mount(3, "F:");
    drives_.Mount(7, "H:");
    HeaderBackupRequest request;
    request.mountPoint = "H:";
    request.imagePath = Image();
    HeaderBackupWizard wizard(nullptr, services_, &request);
    wizard.show();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible() && wizard.button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(ControlOf<QRadioButton>(wizard, HeaderBackupWizard::kSource, 1140)->isChecked());
    const auto* disks = ControlOf<QComboBox>(wizard, HeaderBackupWizard::kSource, 1141);
    EXPECT_EQ(disks->currentText(), QStringLiteral("H:"));
    EXPECT_EQ(disks->currentData().toInt(), 7);
}

TEST_F(HeaderWizardsTest, TheKeyPageRefusesAKeyThatDoesNotOpenTheImage) {
    Bytes given = Material("wrong password");
    services_.keyControls = [&given](KeyGroupLayout) { return std::make_unique<FixedKeyInput>(given); };
    services_.objects = &objects_;
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    ToKeyPage(wizard);
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    Screenshot(&wizard, "backup-key-2433");
    FixedKeyInput::focused = 0;
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_INVALID_PASS_ELKEY")});
    EXPECT_EQ(FixedKeyInput::focused, 1);

    // To an object of the token: "H" and the name.
    HeaderBackupWizard right(
        nullptr, {&drives_, &objects_, [](KeyGroupLayout) { return std::make_unique<FixedKeyInput>(kKey); }}, nullptr);
    ToKeyPage(right);
    right.next();
    ASSERT_EQ(right.currentId(), HeaderBackupWizard::kDestination);
    ControlOf<QRadioButton>(right, HeaderBackupWizard::kDestination, 1144)->click();
    auto* name = ControlOf<QLineEdit>(right, HeaderBackupWizard::kDestination, 1145);
    name->setText(QString(31, u'n'));
    EXPECT_EQ(name->text().size(), 30) << "the edit takes 30 characters";
    name->setText(QStringLiteral("office"));
    right.next();
    right.next();
    ASSERT_EQ(right.currentId(), HeaderBackupWizard::kFinish);
    EXPECT_EQ(objects_.objects.at("Hoffice"), block_);
}

TEST_F(HeaderWizardsTest, AnImageFileIsBackedUpWithThePasswordTypedOnTheKeyPage) {
    Bytes key(volume::kKeyMaterialSize);
    uint32_t length = 0;
    ASSERT_TRUE(volume::MakePassword(volume::kKeyModePassword, key.data(), &length, "typed password", nullptr, nullptr,
                                     false, nullptr));
    key.resize(length);
    block_ = volume::testing::SaveBlock(
        volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), key);
    folder_.MakeImage(block_);
    services_.keyControls = MakeKeyGroupControls;
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    ToKeyPage(wizard);
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    auto* password = ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kKey, 1150);
    EXPECT_TRUE(ControlOf<QAbstractButton>(wizard, HeaderBackupWizard::kKey, 1149)->isChecked());
    EXPECT_FALSE(NextOffered(wizard)) << "no password typed yet";
    password->setText(QStringLiteral("typed passwort"));
    EXPECT_TRUE(NextOffered(wizard));
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_INVALID_PASS")});

    password->setText(QStringLiteral("typed password"));
    Screenshot(&wizard, "backup-key-typed-2433");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kDestination, 1059)->setText(QString::fromStdString(Backup()));
    wizard.next();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kFinish);
    EXPECT_EQ(ReadWhole(Backup()), block_);
}

TEST_F(HeaderWizardsTest, RestoreWritesTheBackupOnlyWhereItMay) {
    const Bytes before = ReadWhole(folder_.image());
    WriteWhole(Backup(), RandomBytes(100, 3));
    HeaderRestoreWizard wizard(nullptr, services_);
    wizard.show();
    EXPECT_FALSE(wizard.windowIcon().availableSizes().isEmpty()) << "the program's icon";
    Screenshot(&wizard, "restore-welcome-2416");
    wizard.next();
    EXPECT_FALSE(ControlOf<QRadioButton>(wizard, HeaderRestoreWizard::kSource, 1144)->isEnabled());
    EXPECT_FALSE(NextOffered(wizard));
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kSource, 1059)->setText(QString::fromStdString(Backup()));
    Screenshot(&wizard, "restore-source-2420");
    wizard.next();
    EXPECT_FALSE(NextOffered(wizard));
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kTarget, 1059)->setText(QString::fromStdString(Image()));
    Screenshot(&wizard, "restore-target-2418");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary);
    Screenshot(&wizard, "restore-summary-2417");

    // 100 bytes are no header; a mounted image is not written.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary);
    const Bytes other = RandomBytes(block_.size(), 8);
    WriteWhole(Backup(), other);
    {
        cv::files::File mounted;
        ASSERT_EQ(cv::files::File::Open(folder_.image(), cv::files::kRead | cv::files::kWrite, cv::files::kShareRead,
                                        cv::files::Disposition::kOpenExisting, mounted),
                  0u);
        wizard.next();
        EXPECT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary);
    }
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>(2, TextOf("STR_RESTORE_FAILED")));
    EXPECT_EQ(ReadWhole(folder_.image()), before);

    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kFinish);
    EXPECT_EQ(folder_.ImageStart(block_.size()), other);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    Screenshot(&wizard, "restore-finish-2419");
}

TEST_F(HeaderWizardsTest, TheTokenSourceListsHeaderObjectsOrFallsBackToTheFile) {
    services_.objects = &objects_;
    objects_.objects["Ikey"] = RandomBytes(64, 1);
    HeaderRestoreWizard empty(nullptr, services_);
    empty.show();
    empty.next();
    auto* fromObject = ControlOf<QRadioButton>(empty, HeaderRestoreWizard::kSource, 1144);
    ASSERT_TRUE(fromObject->isEnabled());
    fromObject->click();
    EXPECT_TRUE(ControlOf<QRadioButton>(empty, HeaderRestoreWizard::kSource, 1142)->isChecked());

    objects_.objects["Hoffice"] = block_;
    objects_.objects["Hhome"] = RandomBytes(1024, 2);
    HeaderRestoreWizard wizard(nullptr, services_);
    wizard.show();
    wizard.next();
    ControlOf<QRadioButton>(wizard, HeaderRestoreWizard::kSource, 1144)->click();
    auto* list = ControlOf<QComboBox>(wizard, HeaderRestoreWizard::kSource, 1145);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), QStringLiteral("home"));
    list->setCurrentIndex(1);
    wizard.next();
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kTarget, 1059)->setText(QString::fromStdString(Image()));
    wizard.next();
    EXPECT_TRUE(
        ControlOf<QLabel>(wizard, HeaderRestoreWizard::kSummary, 1146)->text().contains(QStringLiteral("office")));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kFinish);
    EXPECT_EQ(folder_.ImageStart(block_.size()), block_);
}

}  // namespace
}  // namespace cv::hub

// The header backup and restore wizards driven offscreen: which pages they
// pass, what each summary does to the files, the questions and refusals, and
// a screenshot of every page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvhub/backup/backup_wizard.h"
#include "cvhub/backup/restore_wizard.h"
#include "cvhub/backup/wizard_page.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/testing/log_capture.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/skin/skin_resources.h"
#include "tests/support/qt_application.h"
#include "platform/base/thread_identity.h"
#include "platform/files/share_file.h"
#include "tests/support/image_folder.h"
#include "volume/headerfile/change_password.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "volume/keys/key_build.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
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

// Registering the environment in a namespace-scope initialiser runs it before any test; gtest owns
// the environment object, and the kept pointer only gives the call a place to run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);
// Key material that the fixture's default header is saved under; a key is judged right or wrong by
// comparison with this one, and FixedKeyInput hands it to the key page.
const Bytes kKey = Material("wizard password");

// Renders the window with grab, which works for an offscreen window, into "<name>.png" under the
// test binary's screenshots folder; the folder is created first so the save cannot fail for want
// of it.
void Screenshot(QWidget* window, const QString& name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(name));
}

template <typename T>
T* ControlOf(QWizard& wizard, int page, int id) {
    // The static_cast holds only while every page of both wizards is a HeaderWizardPage;
    // Control<T> then finds the page's control by its numeric id.
    return static_cast<HeaderWizardPage*>(wizard.page(page))->Control<T>(id);
}

// QWizard enables Next from the current page's isComplete, so asking the page directly tells
// whether Next is offered without reading the button.
bool NextOffered(QWizard& wizard) { return wizard.currentPage()->isComplete(); }

// The token's objects in memory.
class MemoryObjects : public volume::HeaderObjectStore {
public:
    // Names are kept whole, prefix included, so a test can look up an object the wizard wrote,
    // such as "Hoffice".
    bool Exists(const std::string& name) override { return objects.contains(name); }
    // Replaces anything stored under the name and always succeeds, so an object write never makes
    // a backup fail here.
    bool Write(const std::string& name, std::span<const uint8_t> data) override {
        objects[name].assign(data.begin(), data.end());
        return true;
    }
    // An unknown name fails and leaves data as it was; a known one copies the stored bytes out.
    bool Read(const std::string& name, std::vector<uint8_t>& data) override {
        if (!objects.contains(name)) return false;
        data = objects[name];
        return true;
    }
    // Appends without clearing names, in std::map order, so "Hhome" comes before "Hoffice" and
    // "Ikey" is listed too; the wizard's list must drop the last itself, as the token-source test
    // expects.
    bool List(std::vector<std::string>& names) override {
        for (const auto& [name, data] : objects) names.push_back(name);
        return true;
    }
    // Public so tests can seed objects before a wizard starts and check what a backup wrote.
    std::map<std::string, Bytes> objects;
};

// Key-source controls that give the key material set by the test.
class FixedKeyInput : public KeySourceControls {
public:
    explicit FixedKeyInput(Bytes key) : key_(std::move(key)) {}
    // Nothing to watch, so the change callback is dropped and the page is always complete; a wrong
    // key shows up only when Next is pressed.
    void Attach(QWidget*, std::function<void()>) override {}
    bool Complete() const override { return true; }
    // Copies the set material into the caller's buffer, which must already hold at least
    // key_.size() bytes, and reports that count as the key length.
    bool BuildKey(volume::CSecureMemory& key, uint32_t& length) override {
        std::memcpy(key.data(), key_.data(), key_.size());
        length = uint32_t(key_.size());
        return true;
    }
    // Counted so a test can check that a refused key sends focus back to the password exactly
    // once.
    void FocusPassword() override { ++focused; }
    void WipePasswords() override {}
    // Shared by every instance, so tests reset it to zero before counting.
    static inline int focused = 0;

private:
    Bytes key_;
};

class HeaderWizardsTest : public ::testing::Test {
protected:
    // Each test starts from an empty text map loaded from the two language files of the dist
    // folder, so TextOf gives the same texts the wizards show in their boxes.
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        // ASSERT in SetUp ends the test at once, and no wizard runs without its texts.
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        LoadLanguageResources(false, cv::testing::DistDir());
        // A fresh header saved under kKey, written as the start of the folder's image; tests
        // compare the image start and backup files against block_.
        block_ = volume::testing::SaveBlock(
            volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kKey);
        folder_.MakeImage(block_);
        // Only the drives are set here; objects and keyControls stay empty unless a test sets
        // them, which is why the token choices start disabled.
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
    // A backup path beside the image; it exists only after a test writes it.
    fs::path Backup() const { return folder_.folder() / "disk.bcp"; }
    // Looks the key up in the loaded map, which gives the exact text a box must show.
    static std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }

    test::ScopedStateRoot root_;  // "LastBackupDir" is a machine value
    Bytes block_;
    ImageFolder folder_;
    testing::FakeDrives drives_;
    MemoryObjects objects_;
    HeaderWizardServices services_;
    // Records each box shown and its text; until Answer sets Yes a question is not answered Yes,
    // so the wizard stays where it was.
    volume::testing::RecordingBoxes boxes_;
};

// The two arguments carry printf specifiers so that a format which read them again would visibly
// mangle them; the loaded English texts are kept to compare against.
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
    // With the map cleared, FormatText must fall back to built-in English identical to the loaded
    // file's, for every one of the six keys.
    for (const char* key : keys) EXPECT_EQ(FormatText(key, "/a %d.img", "b%s"), english[key]) << key;
}

TEST_F(HeaderWizardsTest, AMountedSourceSkipsTheKeyPageBothWaysAndIsFoundByItsSlot) {
    // Two disks at slots 3 and 40; the second mount name holds a colon, a space and parentheses to
    // show it is not split or parsed.
    drives_.Mount(3, "F:");
    drives_.Mount(40, "/home/ann/notes: (2024)");
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    wizard.show();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kWelcome);
    EXPECT_FALSE(wizard.windowIcon().availableSizes().isEmpty()) << "the program's icon";
    wizard.next();
    auto* disks = ControlOf<QComboBox>(wizard, HeaderBackupWizard::kSource, 1141);
    // One combo entry per mounted disk.
    ASSERT_EQ(disks->count(), 2);
    // The source page starts on the file choice, and an empty path keeps Next off.
    EXPECT_FALSE(NextOffered(wizard)) << "no image file given yet";
    ControlOf<QRadioButton>(wizard, HeaderBackupWizard::kSource, 1140)->click();
    disks->setCurrentIndex(1);
    EXPECT_TRUE(NextOffered(wizard));
    Screenshot(&wizard, "backup-source-2412");
    // A mounted disk needs no key, so Next jumps from source to destination and Back jumps
    // straight back.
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
    // Choosing disks with none mounted leaves an empty list, and no selection means no Next.
    EXPECT_EQ(ControlOf<QComboBox>(wizard, HeaderBackupWizard::kSource, 1141)->count(), 0);
    EXPECT_FALSE(NextOffered(wizard));
}

TEST_F(HeaderWizardsTest, ARequestOpensTheDestinationPageWithoutBackAndItsKeyMakesTheBackup) {
    // A request carries an image and an already built key, so the wizard can skip straight to the
    // destination page.
    HeaderBackupRequest request;
    request.imagePath = Image();
    // The key buffer is allocated at 512 bytes and kKey copied in; the key length tells how many
    // bytes count.
    ASSERT_NE(request.key.Allocate(512), nullptr);
    std::memcpy(request.key.data(), kKey.data(), kKey.size());
    request.keyLength = uint32_t(kKey.size());
    HeaderBackupWizard wizard(nullptr, services_, &request);
    // The constructor takes what it needs from the request and releases its key buffer, so the
    // test checks data() is null right after construction.
    EXPECT_EQ(request.key.data(), nullptr) << "the request's key is released at once";
    wizard.show();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible() && wizard.button(QWizard::BackButton)->isEnabled());
    // services_.objects is null here, so the token destination cannot be chosen.
    EXPECT_FALSE(ControlOf<QRadioButton>(wizard, HeaderBackupWizard::kDestination, 1144)->isEnabled())
        << "no token device";
    Screenshot(&wizard, "backup-destination-2413");

    // An existing file is replaced only after Yes.
    WriteWhole(Backup(), RandomBytes(3000, 1), 0644);
    ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kDestination, 1059)->setText(QString::fromStdString(Backup()));
    // The first Next asks whether to replace; the box is not answered Yes, so the page stays and
    // the file is untouched.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    boxes_.Answer(volume::kIdYes);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kSummary);
    // Both Next presses asked the same question, one refused and one answered Yes.
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>(2, TextOf("STR_BACKUP_EXISTS")));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kFinish);
    EXPECT_EQ(ReadWhole(Backup()), block_);
    struct stat status {};
    ASSERT_EQ(::stat(Backup().c_str(), &status), 0);
    // The replaced file ends with mode 0600, not the 0644 it had, so the copy is readable by its
    // owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    Screenshot(&wizard, "backup-finish-2415");
}

TEST_F(HeaderWizardsTest, ARequestForAMountedDiskOpensTheDestinationPageWithThatDiskAsTheSource) {
    drives_.Mount(3, "F:");
    drives_.Mount(7, "H:");
    HeaderBackupRequest request;
    // The mount point selects the disk: "H:" is slot 7, the second of the two entries.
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
    // A key that opens no header: the key page must refuse it when Next is pressed.
    services_.keyControls = [&given](KeyGroupLayout) { return std::make_unique<FixedKeyInput>(given); };
    // An objects store makes the token destination choosable for the second wizard below.
    services_.objects = &objects_;
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    ToKeyPage(wizard);
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    Screenshot(&wizard, "backup-key-2433");
    FixedKeyInput::focused = 0;
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    // A key from FixedKeyInput is refused with the key-material message, not the password one.
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_INVALID_PASS_ELKEY")});
    EXPECT_EQ(FixedKeyInput::focused, 1);

    // To an object of the token: "H" and the name.
    HeaderBackupWizard right(
        nullptr, {&drives_, &objects_, [](KeyGroupLayout) { return std::make_unique<FixedKeyInput>(kKey); }}, nullptr);
    ToKeyPage(right);
    right.next();
    ASSERT_EQ(right.currentId(), HeaderBackupWizard::kDestination);
    // The token destination stores the backup as an object named by the edit.
    ControlOf<QRadioButton>(right, HeaderBackupWizard::kDestination, 1144)->click();
    auto* name = ControlOf<QLineEdit>(right, HeaderBackupWizard::kDestination, 1145);
    // Thirty-one characters are typed; the edit keeps 30, its maximum length.
    name->setText(QString(31, u'n'));
    EXPECT_EQ(name->text().size(), 30) << "the edit takes 30 characters";
    name->setText(QStringLiteral("office"));
    right.next();
    right.next();
    ASSERT_EQ(right.currentId(), HeaderBackupWizard::kFinish);
    // The object name is "H" followed by the typed name, and it holds the image's header.
    EXPECT_EQ(objects_.objects.at("Hoffice"), block_);
}

TEST_F(HeaderWizardsTest, AnImageFileIsBackedUpWithThePasswordTypedOnTheKeyPage) {
    Bytes key(volume::kKeyMaterialSize);
    uint32_t length = 0;
    // Derives key material from the password in password mode; the header and image are then
    // remade under it so the real key controls must produce the same material.
    ASSERT_TRUE(volume::MakePassword(volume::kKeyModePassword, key.data(), &length, "typed password", nullptr, nullptr,
                                     false, nullptr));
    key.resize(length);
    block_ = volume::testing::SaveBlock(
        volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), key);
    folder_.MakeImage(block_);
    // The real key-group controls replace FixedKeyInput, so the typed password is what builds the
    // key.
    services_.keyControls = MakeKeyGroupControls;
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    ToKeyPage(wizard);
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kKey);
    auto* password = ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kKey, 1150);
    // The password mode button starts checked, so only the password is needed.
    EXPECT_TRUE(ControlOf<QAbstractButton>(wizard, HeaderBackupWizard::kKey, 1149)->isChecked());
    EXPECT_FALSE(NextOffered(wizard)) << "no password typed yet";
    // A near miss makes the page complete, but Next refuses it with the password message and stays
    // on the key page.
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

// What the file dialog of a page's Browse (button 1056) opens with.
struct BrowseSeen {
    fs::path folder;
    QStringList filters;
};

// The timer is queued before the click because the click opens a modal dialog whose own event loop
// runs it; it records the dialog's folder and filters and rejects it, and without it the click
// would never return. If the modal widget is not a file dialog, seen stays empty.
BrowseSeen Browse(QWizard& wizard, int page) {
    BrowseSeen seen;
    QTimer::singleShot(0, [&seen] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen.folder = dialog->directory().absolutePath().toStdString();
            seen.filters = dialog->nameFilters();
            dialog->reject();
        }
    });
    ControlOf<QAbstractButton>(wizard, page, 1056)->click();
    return seen;
}

QStringList BackupFilters() {
    // The language text holds Qt name filters joined by ";;", the separator QFileDialog uses.
    return QString::fromStdString(volume::ProgramTextMap().Get("STR_WA_BACKUP_FILTER_STRING")).split(";;");
}

// The copy is offered beside its image as "<image>.bcp" (an image file, or
// the image of a mounted disk), Browse starts there with the copies beside
// all files, and a name typed without an extension gets the copies' one.
TEST_F(HeaderWizardsTest, TheCopyIsOfferedBesideItsImageAndANameGetsItsExtension) {
    // The filter list ends with a catch-all entry, so copies without the extension can still be
    // picked.
    EXPECT_TRUE(BackupFilters().contains(QStringLiteral("All files (*)")));
    // The last backup folder is set to "/" so that a Browse opening in the image's folder shows
    // the image's folder wins over it.
    ASSERT_EQ(volume::SetLastBackupDir("/"), 0U);
    services_.keyControls = [](KeyGroupLayout) { return std::make_unique<FixedKeyInput>(kKey); };
    HeaderBackupWizard wizard(nullptr, services_, nullptr);
    ToKeyPage(wizard);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kDestination);
    auto* path = ControlOf<QLineEdit>(wizard, HeaderBackupWizard::kDestination, 1059);
    // The destination is filled with "<image>.bcp" before anything is typed.
    EXPECT_EQ(path->text().toStdString(), Image() + ".bcp");
    Screenshot(&wizard, "backup-destination-offered-2413");
    const BrowseSeen seen = Browse(wizard, HeaderBackupWizard::kDestination);
    EXPECT_EQ(seen.folder, folder_.folder());
    EXPECT_EQ(seen.filters, BackupFilters());

    // A name typed without an extension: after Next the edit shows it with ".bcp" appended, the
    // file is written under that name, and no file with the bare name appears.
    const fs::path typed = folder_.folder() / "kept";
    path->setText(QString::fromStdString(typed.string()));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kSummary);
    EXPECT_EQ(path->text().toStdString(), typed.string() + ".bcp");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderBackupWizard::kFinish);
    EXPECT_EQ(ReadWhole(typed.string() + ".bcp"), block_);
    EXPECT_FALSE(fs::exists(typed));

    // A mounted disk's copy goes beside its image too.
    drives_.Mount(5, "H:", Image());
    HeaderBackupWizard mounted(nullptr, services_, nullptr);
    mounted.show();
    mounted.next();
    ControlOf<QRadioButton>(mounted, HeaderBackupWizard::kSource, 1140)->click();
    mounted.next();
    ASSERT_EQ(mounted.currentId(), HeaderBackupWizard::kDestination);
    EXPECT_EQ(ControlOf<QLineEdit>(mounted, HeaderBackupWizard::kDestination, 1059)->text().toStdString(),
              Image() + ".bcp");
}

// The restore's Browse for the copy starts in the image's folder once the
// image is named (before that, in the last backup's folder).
TEST_F(HeaderWizardsTest, TheRestoreLooksForTheCopyInTheImagesFolder) {
    const fs::path elsewhere = folder_.folder() / "elsewhere";
    fs::create_directories(elsewhere);
    // Before the image is named, Browse has only the last backup folder to start from.
    ASSERT_EQ(volume::SetLastBackupDir(elsewhere.string()), 0U);
    HeaderRestoreWizard wizard(nullptr, services_);
    wizard.show();
    wizard.next();
    BrowseSeen seen = Browse(wizard, HeaderRestoreWizard::kSource);
    EXPECT_EQ(seen.folder, elsewhere);
    EXPECT_EQ(seen.filters, BackupFilters());
    // A path that does not exist still completes the source page; copies are checked only at the
    // summary.
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kSource, 1059)->setText(QStringLiteral("/nowhere/copy.bcp"));
    wizard.next();
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kTarget, 1059)->setText(QString::fromStdString(Image()));
    wizard.back();
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kSource, 1059)->clear();
    // With the image now named and the copy path cleared, Browse starts in the image's folder
    // instead.
    seen = Browse(wizard, HeaderRestoreWizard::kSource);
    EXPECT_EQ(seen.folder, folder_.folder());
}

// Both wizards have Help, and F1 asks for the same page.
TEST_F(HeaderWizardsTest, BothWizardsHaveHelpAndF1) {
    HeaderBackupWizard backup(nullptr, services_, nullptr);
    HeaderRestoreWizard restore(nullptr, services_);
    for (QWizard* wizard : {static_cast<QWizard*>(&backup), static_cast<QWizard*>(&restore)}) {
        // A fresh log capture per wizard, so each must log its own help request.
        testing::LogCapture log;
        boxes_.shown.clear();
        wizard->show();
        wizard->activateWindow();
        // F1 reaches the page only if the window is active, so the test waits for that first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard));
        QAbstractButton* help = wizard->button(QWizard::HelpButton);
        ASSERT_TRUE(help->isVisible());
        EXPECT_EQ(help->text(), QString::fromStdString(TextOf("STR_BUTTON_HELP")));
        // Both the button and F1 must ask for help, which gives two boxes and two log lines naming
        // the wizard's title.
        help->click();
        QTest::keyClick(wizard->currentPage(), Qt::Key_F1);
        const std::string asked = "User wants to see help on the " + wizard->windowTitle().toStdString() + " wizard";
        EXPECT_TRUE(log.Contains(asked)) << asked;
        // The page is not installed beside the test: its box names it.
        ASSERT_EQ(boxes_.shown.size(), 2U);
        // Each box names the same help page path.
        for (const auto& box : boxes_.shown) EXPECT_NE(box.text.find("/Help/4.9.html"), std::string::npos) << box.text;
        wizard->hide();
    }
}

// Every entry of a folder: a regular file's bytes, the target of a link,
// nothing for anything else.
std::map<std::string, Bytes> FolderContents(const fs::path& folder) {
    std::map<std::string, Bytes> contents;
    // Symlinks are checked first because is_regular_file follows links; a link is recorded by its
    // target text, so retargeting or replacing it shows as a change.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            const std::string target = fs::read_symlink(entry.path()).string();
            contents[name] = Bytes(target.begin(), target.end());
        } else {
            // Folders and other entries record no bytes, only their name.
            contents[name] = entry.is_regular_file() ? ReadWhole(entry.path()) : Bytes();
        }
    }
    return contents;
}

// Shows the restore wizard and goes on to its summary with the copy in a file.
void ToRestoreSummary(HeaderRestoreWizard& wizard, const fs::path& copy, const fs::path& image) {
    // Fills both path edits without checking where each Next lands; callers assert the page
    // reached.
    wizard.show();
    wizard.next();
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kSource, 1059)->setText(QString::fromStdString(copy.string()));
    wizard.next();
    ControlOf<QLineEdit>(wizard, HeaderRestoreWizard::kTarget, 1059)->setText(QString::fromStdString(image.string()));
    wizard.next();
}

QString SummaryText(HeaderRestoreWizard& wizard) {
    return ControlOf<QLabel>(wizard, HeaderRestoreWizard::kSummary, 1146)->text();
}

// An old copy brings back the key it was made under; the header under the
// key it replaces is kept beside the image, as the summary and the finish
// page say.
TEST_F(HeaderWizardsTest, RestoreBringsBackTheOldKeyAndKeepsTheHeaderItReplaces) {
    // The backup equals the image's current header, made under kKey.
    WriteWhole(Backup(), block_);
    const Bytes newKey = Material("the key after the change");
    // Rewriting the image's header under a new key makes the backup the old header.
    ASSERT_EQ(volume::ChangePassword(Image(), kKey.data(), uint32_t(kKey.size()), newKey.data(),
                                     uint32_t(newKey.size()), true),
              volume::kChangePasswordOk);
    // The header as it is after the change, which the restore must keep in the saved file.
    const Bytes changed = folder_.ImageStart(block_.size());
    // The saved header's name is the image's file name followed by ".old-header.bcp".
    const fs::path saved = folder_.folder() / "disk.img.old-header.bcp";
    HeaderRestoreWizard wizard(nullptr, services_);
    wizard.show();
    EXPECT_FALSE(wizard.windowIcon().availableSizes().isEmpty()) << "the program's icon";
    Screenshot(&wizard, "restore-welcome-2416");
    wizard.next();
    // Without an objects store the token source cannot be chosen.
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
    // The summary names the saved header's path before anything is written.
    EXPECT_TRUE(SummaryText(wizard).contains(QString::fromStdString(saved.string())))
        << SummaryText(wizard).toStdString();
    Screenshot(&wizard, "restore-summary-2417");

    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kFinish);
    // The copy belongs to this image, so no question is asked.
    EXPECT_TRUE(boxes_.Texts().empty());
    // Only the header block is written back: the image start equals the copy and the data after it
    // is unchanged.
    EXPECT_EQ(folder_.ImageStart(block_.size()), block_);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    EXPECT_EQ(volume::TestKeyOnHeaderBlock(block_, kKey.data(), uint32_t(kKey.size())), volume::kChangePasswordOk);
    // The saved file holds the header the restore replaced, with mode 0600.
    EXPECT_EQ(ReadWhole(saved), changed);
    struct stat status {};
    ASSERT_EQ(::stat(saved.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The finish page shows exactly the formatted "saved" text with the saved path.
    EXPECT_EQ(ControlOf<QLabel>(wizard, HeaderRestoreWizard::kFinish, 1146)->text(),
              FormatText("STR_RESTORE_SAVED", QString::fromStdString(saved.string())));
    Screenshot(&wizard, "restore-finish-2419");
}

// The wrong-copy restore and its undo: image A's copy onto image B is
// written only after Yes to the question that names the mismatch, B's
// header is saved first, and restoring that file gives B back, unasked.
TEST_F(HeaderWizardsTest, TheWrongCopyRestoreAndItsUndo) {
    const Bytes keyOfA = Material("image A's password");
    // A header of a different image under a different key, written as the backup.
    const Bytes copyOfA = volume::testing::SaveBlock(
        volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), keyOfA);
    WriteWhole(Backup(), copyOfA);
    const Bytes before = ReadWhole(folder_.image());
    // Checks whether the image's current header opens with a key.
    const auto opensWith = [&](const Bytes& key) {
        const Bytes start = folder_.ImageStart(block_.size());
        return volume::TestKeyOnHeaderBlock(start, key.data(), uint32_t(key.size())) == volume::kChangePasswordOk;
    };
    const fs::path saved = folder_.folder() / "disk.img.old-header.bcp";

    HeaderRestoreWizard wizard(nullptr, services_);
    ToRestoreSummary(wizard, Backup(), folder_.image());
    ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary);
    EXPECT_TRUE(SummaryText(wizard).contains(QString::fromStdString(saved.string())));
    // Unanswered, the question about the other image leaves the wizard on the summary; the image
    // is unchanged and no header is saved, so saving happens only after Yes.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary) << "No to the question";
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_RESTORE_OTHER_IMAGE")});
    EXPECT_EQ(ReadWhole(folder_.image()), before);
    EXPECT_FALSE(fs::exists(saved));

    // After Yes the current header is saved first and the copy written over it.
    boxes_.Answer(volume::kIdYes);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kFinish);
    EXPECT_FALSE(opensWith(kKey));
    EXPECT_TRUE(opensWith(keyOfA));
    EXPECT_EQ(ReadWhole(saved), block_);
    EXPECT_TRUE(ControlOf<QLabel>(wizard, HeaderRestoreWizard::kFinish, 1146)
                    ->text()
                    .contains(QString::fromStdString(saved.string())));
    Screenshot(&wizard, "restore-finish-wrong-copy-2419");

    boxes_.shown.clear();
    // Restoring the saved file gives the image its own header back, so no question is asked.
    HeaderRestoreWizard undo(nullptr, services_);
    ToRestoreSummary(undo, saved, folder_.image());
    ASSERT_EQ(undo.currentId(), HeaderRestoreWizard::kSummary);
    undo.next();
    ASSERT_EQ(undo.currentId(), HeaderRestoreWizard::kFinish);
    EXPECT_TRUE(boxes_.Texts().empty());
    EXPECT_EQ(ReadWhole(folder_.image()), before);
    EXPECT_TRUE(opensWith(kKey));
    // The first saved name is taken, so the header just replaced, image A's copy, goes to the "-2"
    // name.
    EXPECT_EQ(ReadWhole(folder_.folder() / "disk.img.old-header-2.bcp"), copyOfA);
}

// Bad copies and bad targets: each is refused with the message that names
// it, and nothing in the image's folder changes.
TEST_F(HeaderWizardsTest, BadCopiesAndTargetsAreRefusedWithTheirReason) {
    const fs::path folder = folder_.folder();
    // The folder is made readable and writable by its owner so that refusals come from the
    // wizard's checks, not from folder permissions.
    fs::permissions(folder, fs::perms(0755));
    const fs::path good = folder / "good.bcp";
    WriteWhole(good, block_, 0644);
    const Bytes otherImage = volume::testing::SaveBlock(
        volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kKey);
    WriteWhole(folder / "other.bcp", otherImage, 0644);
    // 1024 bytes, twice the 512-byte block: a mismatch over the real image, but longer than
    // short.img, which holds only the block.
    WriteWhole(folder / "longer.bcp", RandomBytes(1024, 5), 0644);
    // The block minus 100 bytes, too short to be a whole header copy.
    WriteWhole(folder / "cut.bcp", Bytes(block_.begin(), block_.end() - 100), 0644);
    fs::create_symlink(good, folder / "link.bcp");
    fs::create_symlink(folder_.image(), folder / "link.img");
    Bytes odd = ReadWhole(folder_.image());
    // One byte past the image's end leaves the file with no whole number of sectors.
    odd.push_back(0);
    WriteWhole(folder / "odd.img", odd);
    ASSERT_EQ(block_.size(), 512u);
    WriteWhole(folder / "short.img", block_);
    WriteWhole(folder / "read-only.img", ReadWhole(folder_.image()), 0444);
    constexpr uid_t kUser = 48123;
    // Root may write a 0444 file, so when running as root the read-only image is handed to kUser
    // and the wizard runs under that identity.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((folder / "read-only.img").c_str(), kUser, kUser), 0);
    }
    // Opened only for the mounted-image row: writable with only read sharing, so the wizard finds
    // the image in use.
    files::File mounted;
    const struct {
        const char* name;
        fs::path copy;
        fs::path target;
        const char* text;
    } rows[] = {
        {"a copy of another image", folder / "other.bcp", folder_.image(), "STR_RESTORE_OTHER_IMAGE"},
        {"a copy of another length", folder / "longer.bcp", folder_.image(), "STR_RESTORE_OTHER_IMAGE"},
        {"a truncated copy", folder / "cut.bcp", folder_.image(), "STR_RESTORE_COPY_SIZE"},
        {"a copy that is a link", folder / "link.bcp", folder_.image(), "STR_RESTORE_COPY_LINK"},
        {"a missing copy", folder / "missing.bcp", folder_.image(), "STR_RESTORE_COPY_MISSING"},
        {"a missing image", good, folder / "missing.img", "STR_RESTORE_IMAGE_MISSING"},
        {"a mounted image", good, folder_.image(), "STR_RESTORE_IMAGE_IN_USE"},
        {"a read-only image", good, folder / "read-only.img", "STR_RESTORE_IMAGE_READONLY"},
        {"an image that is a link", good, folder / "link.img", "STR_RESTORE_IMAGE_LINK"},
        {"a folder", good, folder, "STR_RESTORE_NOT_IMAGE"},
        {"a file of no whole sectors", good, folder / "odd.img", "STR_RESTORE_NOT_IMAGE"},
        {"an image shorter than the copy", folder / "longer.bcp", folder / "short.img", "STR_RESTORE_IMAGE_SHORT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string_view name = row.name;
        if (name == "a mounted image") {
            ASSERT_EQ(files::File::Open(folder_.image(), files::kRead | files::kWrite, files::kShareRead,
                                        files::Disposition::kOpenExisting, mounted),
                      0u);
        }
        // A snapshot per row, taken after the file is opened, to prove the refusal changed
        // nothing, not even by saving a header.
        const std::map<std::string, Bytes> before = FolderContents(folder);
        boxes_.shown.clear();
        {
            // Root may write any file: the read-only image is chosen by its owner.
            std::optional<ThreadIdentity> owner;
            if (name == "a read-only image" && root) owner.emplace(kUser, kUser, std::vector<gid_t>{});
            // An identity that could not be taken stops the test instead of letting it run as
            // root.
            ASSERT_FALSE(owner && owner->failed());
            // The wizard lives in this block, so it is destroyed before the identity is dropped
            // and before the folder is compared.
            HeaderRestoreWizard wizard(nullptr, services_);
            ToRestoreSummary(wizard, row.copy, row.target);
            ASSERT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary);
            wizard.next();
            // Every refusal keeps the summary page.
            EXPECT_EQ(wizard.currentId(), HeaderRestoreWizard::kSummary);
            if (name == "a missing image") Screenshot(&wizard, "restore-summary-missing-image-2417");
        }
        // Exactly one box per row, carrying the row's message.
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf(row.text)});
        EXPECT_EQ(FolderContents(folder), before);
        // Closed after every row so that later rows find the image free again.
        mounted.Close();
    }
}

TEST_F(HeaderWizardsTest, TheTokenSourceListsHeaderObjectsOrFallsBackToTheFile) {
    services_.objects = &objects_;
    // Only an object without the "H" prefix: the token source has nothing to list.
    objects_.objects["Ikey"] = RandomBytes(64, 1);
    HeaderRestoreWizard empty(nullptr, services_);
    empty.show();
    empty.next();
    auto* fromObject = ControlOf<QRadioButton>(empty, HeaderRestoreWizard::kSource, 1144);
    ASSERT_TRUE(fromObject->isEnabled());
    fromObject->click();
    // Choosing the token with no header objects falls back to the file choice.
    EXPECT_TRUE(ControlOf<QRadioButton>(empty, HeaderRestoreWizard::kSource, 1142)->isChecked());

    objects_.objects["Hoffice"] = block_;
    objects_.objects["Hhome"] = RandomBytes(1024, 2);
    HeaderRestoreWizard wizard(nullptr, services_);
    wizard.show();
    wizard.next();
    ControlOf<QRadioButton>(wizard, HeaderRestoreWizard::kSource, 1144)->click();
    auto* list = ControlOf<QComboBox>(wizard, HeaderRestoreWizard::kSource, 1145);
    // "Ikey" is left out and the prefix stripped; the list keeps the store's order, so "home"
    // comes first and index 1 is "office", which holds block_.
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
    // The object's bytes were written as the image's header.
    EXPECT_EQ(folder_.ImageStart(block_.size()), block_);
}

}  // namespace
}  // namespace cv::hub

// The creation wizard driven through its widgets, offscreen: both types, a
// request filled page by page, and the pages that refuse Next.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QWizard>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/skin/picture.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/log_capture.h"
#include "cvhub/wizard/create_wizard.h"
#include "cvhub/wizard/wizard_page.h"
#include "tests/support/scoped_state_root.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "platform/registry/hive_store.h"
#include "tests/support/listing_plugin_ids.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// Each test runs with HOME pointed at a fresh folder under a scoped state root, so default image
// paths, created folders and stored settings all land there rather than in the user's home.
class CreateWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = root_.path() / "home";
        fs::create_directories(home_);
        const char* home = std::getenv("HOME");
        if (home != nullptr) savedHome_ = home;
        ::setenv("HOME", home_.c_str(), 1);
        // The request points at the fixture's own password buffer; a test that resets the request
        // must point it there again.
        request_.password = password_;
    }
    void TearDown() override {
        // Crypt_End pairs with the Crypt_InitA each test calls. HOME then goes back to its earlier
        // value, or is removed if it was unset.
        Crypt_End();
        if (savedHome_.empty()) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", savedHome_.c_str(), 1);
        }
    }

    // From the file page to the key page, with an image of 64 MB in the home folder.
    void ToKeyPage(QWizard& wizard) const;

    test::ScopedStateRoot root_;
    fs::path home_;
    std::string savedHome_;
    // A zeroed buffer of the request's password size; the tests expect the typed password to
    // appear in it.
    char password_[volume::kRequestPasswordSize] = {};
    volume::ImageCreateRequest request_;
    // Records every message box shown and gives the answer set with Answer, so no dialog blocks a
    // test; the tests read its shown list.
    volume::testing::RecordingBoxes boxes_;
};

// Looks up controls on the current page only, so one id can name different controls on different
// pages, such as 1103 for the sparse box and for the key-cipher combo.
QWidget* ControlOf(QWizard& wizard, int id) {
    auto* page = dynamic_cast<WizardPage*>(wizard.currentPage());
    return page != nullptr ? page->Control(id) : nullptr;
}
void SetText(QWizard& wizard, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(ControlOf(wizard, id));
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
}
void Select(QWizard& wizard, int id, int entry) {
    auto* combo = qobject_cast<QComboBox*>(ControlOf(wizard, id));
    ASSERT_NE(combo, nullptr) << id;
    combo->setCurrentIndex(entry);
}
// click() emits clicked, which setChecked would not, so the page's rules run just as for a user; a
// disabled button ignores it.
void Tick(QWizard& wizard, int id) {
    auto* box = qobject_cast<QAbstractButton*>(ControlOf(wizard, id));
    ASSERT_NE(box, nullptr) << id;
    box->click();
}
// Pictures are saved under the test binary folder to be looked at by hand; no test compares them.
void Screenshot(QWizard& wizard, const std::string& name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    wizard.grab().save(
        QString::fromStdString(std::string(cv::testing::TestBinDir() + "/screenshots/") + name + ".png"));
}

// Enters the path, then a size of 64 in the default MB, then passes the algorithms page with its
// preselection.
void CreateWizardTest::ToKeyPage(QWizard& wizard) const {
    SetText(wizard, 1094, QString::fromStdString((home_ / "keys.grd").string()));
    wizard.next();
    SetText(wizard, 1097, "64");
    wizard.next();
    wizard.next();
}

// One pass through the casual wizard: the file-system entry chosen, the value the request should
// then hold, the filling box clicked and the size mode expected.
struct CasualCase {
    int fileSystemEntry;
    uint32_t fileSystem;
    int fillingBox;  // 0: none
    uint32_t sizeMode;
};

TEST_F(CreateWizardTest, TheCasualWizardFillsTheRequestPageByPage) {
    const CasualCase cases[] = {{0, volume::kNewFileSystemFat, 1101, volume::kSizeVariable},
                                {1, volume::kNewFileSystemNtfs, 1102, volume::kSizeRandomFill},
                                {1, volume::kNewFileSystemNtfs, 0, volume::kSizeAllocate},
                                // Variable size is FAT only: the box stays off.
                                {2, volume::kNewFileSystemExt4, 1101, volume::kSizeAllocate}};
    for (const CasualCase& c : cases) {
        // Each case loads the cipher plugins afresh and ends them at the bottom, and starts from
        // an empty request tied to the fixture's buffer.
        Crypt_InitA(ALGO_LONG_DIR);
        request_ = volume::ImageCreateRequest{};
        request_.password = password_;
        int randomRuns = 0;
        CreateWizard wizard(false);
        // Counts the random-data runs. Returning true lets the wizard go on, and exactly one run
        // is expected per pass.
        wizard.SetRandomData([&](QWidget*) { return ++randomRuns > 0; });
        // The whole dialogue runs inside the shown callback, because DoModal returns only when the
        // wizard closes.
        wizard.SetOnShown([&](QWizard& w) {
            EXPECT_EQ(w.currentId(), 1);
            auto* path = qobject_cast<QLineEdit*>(ControlOf(w, 1094));
            ASSERT_NE(path, nullptr);
            // The casual wizard proposes Image1.grd in the home folder.
            EXPECT_EQ(path->text().toStdString(), (home_ / "Image1.grd").string());
            SetText(w, 1094, QString::fromStdString((home_ / "disks/new.grd").string()));
            // The folder disks does not exist yet; the answer OK lets the file page create it.
            boxes_.Answer(volume::kIdOk);  // create the missing folder
            Screenshot(w, "wizard-casual-1-file");
            w.next();
            ASSERT_EQ(w.currentId(), 2);
            SetText(w, 1097, "64");
            Select(w, 1100, c.fileSystemEntry);
            if (c.fillingBox != 0) Tick(w, c.fillingBox);
            Screenshot(w, "wizard-casual-2-size");
            w.next();
            ASSERT_EQ(w.currentId(), 3);
            auto* keyCombo = qobject_cast<QComboBox*>(ControlOf(w, 1103));
            ASSERT_NE(keyCombo, nullptr);
            // On this page id 1103 is the key-cipher combo, and only one cipher remains in it.
            EXPECT_EQ(keyCombo->count(), 1) << "the 16-byte-key ciphers are not offered for the key";
            // Chooses entry 2 of the data-cipher list, which is checked below as
            // kListCipherShortB.
            Select(w, 1104, 2);
            Screenshot(w, "wizard-casual-3-algorithms");
            w.next();
            ASSERT_EQ(w.currentId(), 4);
            SetText(w, 1107, "long enough password");
            SetText(w, 1109, "long enough password");
            Tick(w, 11071);
            Screenshot(w, "wizard-casual-4-key");
            w.next();
            ASSERT_EQ(w.currentId(), 5);
            auto* summary = qobject_cast<QPlainTextEdit*>(ControlOf(w, 1114));
            ASSERT_NE(summary, nullptr);
            EXPECT_NE(summary->toPlainText().indexOf("Long-256"), -1) << summary->toPlainText().toStdString();
            // The name followed by a newline matches the file-system line in full, not a piece of
            // the image path.
            EXPECT_NE(summary->toPlainText().indexOf(QString::fromLatin1(volume::NewFileSystemName(c.fileSystem)) +
                                                     QLatin1Char('\n')),
                      -1)
                << summary->toPlainText().toStdString();
            Screenshot(w, "wizard-casual-5-summary");
            w.button(QWizard::FinishButton)->click();
        });
        ASSERT_TRUE(wizard.DoModal(nullptr, request_)) << c.fileSystemEntry;
        EXPECT_EQ(request_.path, (home_ / "disks/new.grd").string());
        EXPECT_TRUE(fs::is_directory(home_ / "disks"));
        // The folder is created but no image file is: making the image is left to the creation
        // callback.
        EXPECT_FALSE(fs::exists(home_ / "disks/new.grd")) << "the wizard writes no image";
        EXPECT_EQ(request_.size, uint64_t(64) << 20);
        EXPECT_EQ(request_.fileSystem, c.fileSystem);
        EXPECT_EQ(request_.SizeMode, c.sizeMode);
        EXPECT_EQ(request_.keyAlgorithm, kListCipherLong);
        EXPECT_EQ(request_.dataAlgorithm, kListCipherShortB);
        EXPECT_EQ(request_.hashAlgorithm, kListHash);
        EXPECT_STREQ(request_.password, "long enough password");
        // A password alone gives key mode 1.
        EXPECT_EQ(request_.KeyMode(), 1u);
        EXPECT_EQ(randomRuns, 1);
        Crypt_End();
    }
}

// A creation that fails leaves the wizard on its last page with what the
// user chose; Create again ends it once the creation succeeds.
TEST_F(CreateWizardTest, AFailedCreationKeepsTheWizardOpenOnItsLastPage) {
    Crypt_InitA(ALGO_LONG_DIR);
    std::vector<QWidget*> owners;
    CreateWizard wizard(false);
    wizard.SetCreate([&](QWidget* owner) {
        owners.push_back(owner);
        // The first call fails and the second succeeds.
        return owners.size() > 1;  // the first attempt fails
    });
    wizard.SetOnShown([&](QWizard& w) {
        SetText(w, 1094, QString::fromStdString((home_ / "kept.grd").string()));
        w.next();
        SetText(w, 1097, "64");
        Tick(w, 1102);
        w.next();
        w.next();
        SetText(w, 1107, "long enough password");
        SetText(w, 1109, "long enough password");
        w.next();
        ASSERT_EQ(w.currentId(), 5);
        w.button(QWizard::FinishButton)->click();
        // The owner passed to the callback is the wizard itself, and after the failure the wizard
        // is still open on page 5.
        EXPECT_EQ(owners, std::vector<QWidget*>{&w});
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.currentId(), 5);
        EXPECT_STREQ(request_.password, "long enough password") << "the password stays for the next attempt";
        Screenshot(w, "wizard-casual-5-after-failed-create");
        // Going back must show the password still in its edit, and Finish then calls the callback
        // a second time.
        w.back();
        EXPECT_EQ(w.currentId(), 4);
        auto* password = qobject_cast<QLineEdit*>(ControlOf(w, 1107));
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(password->text(), QStringLiteral("long enough password"));
        w.next();
        w.button(QWizard::FinishButton)->click();
    });
    EXPECT_TRUE(wizard.DoModal(nullptr, request_));
    EXPECT_EQ(owners.size(), 2u);
    EXPECT_EQ(request_.path, (home_ / "kept.grd").string());
    EXPECT_EQ(request_.SizeMode, volume::kSizeRandomFill);
    EXPECT_EQ(request_.size, uint64_t(64) << 20);
}

TEST_F(CreateWizardTest, PagesRefuseNextWithTheirMessages) {
    Crypt_InitA(ALGO_LONG_DIR);
    // A folder named like an image must be refused by the file page.
    fs::create_directories(home_ / "folder.grd");
    CreateWizard wizard(false);
    wizard.SetOnShown([&](QWizard& w) {
        SetText(w, 1094, QString::fromStdString((home_ / "folder.grd").string()));
        w.next();
        EXPECT_EQ(w.currentId(), 1) << "a folder is no image file";
        ASSERT_EQ(boxes_.shown.size(), 1u);
        // rfind at 0 checks only that the message starts with the key, whatever text follows.
        EXPECT_EQ(boxes_.shown.back().text.rfind("STR_CREATE_FILE", 0), 0u);
        SetText(w, 1094, QString::fromStdString((home_ / "a.grd").string()));
        w.next();
        ASSERT_EQ(w.currentId(), 2);
        SetText(w, 1097, "2");
        // NTFS needs 3072 KB and 2 MB is only 2048 KB, so the page refuses and writes back 3, the
        // 3072 KB minimum rounded up in MB.
        Select(w, 1100, 1);
        w.next();
        EXPECT_EQ(w.currentId(), 2);
        EXPECT_EQ(boxes_.shown.back().text, "STR_NTFS_3MB");
        EXPECT_EQ(qobject_cast<QLineEdit*>(ControlOf(w, 1097))->text(), "3");
        // The arrows beside the size step its number.
        const auto arrows = ControlOf(w, 3037)->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        // Up turns 3 into 4. From 1, down stays at 1, the lowest value StepSizeField gives.
        arrows[0]->click();
        EXPECT_EQ(qobject_cast<QLineEdit*>(ControlOf(w, 1097))->text(), "4");
        SetText(w, 1097, "1");
        arrows[1]->click();
        EXPECT_EQ(qobject_cast<QLineEdit*>(ControlOf(w, 1097))->text(), "1");
        // An empty edit reads as 0 and is refused without any message.
        SetText(w, 1097, "");
        const size_t shown = boxes_.shown.size();
        w.next();
        EXPECT_EQ(w.currentId(), 2);
        EXPECT_EQ(boxes_.shown.size(), shown) << "an empty size stays without a box";
        SetText(w, 1097, "3");
        w.next();
        ASSERT_EQ(w.currentId(), 3);
        w.next();
        ASSERT_EQ(w.currentId(), 4);
        // A short password alone gives STR_SHORT_PASSWORD; a confirmation that differs by one
        // letter gives STR_PASS_NOT_CONFIRMED.
        SetText(w, 1107, "short");
        SetText(w, 1109, "short");
        w.next();
        EXPECT_EQ(w.currentId(), 4);
        EXPECT_EQ(boxes_.shown.back().text, "STR_SHORT_PASSWORD");
        SetText(w, 1107, "long enough password");
        SetText(w, 1109, "long enough passwort");
        w.next();
        EXPECT_EQ(w.currentId(), 4);
        EXPECT_EQ(boxes_.shown.back().text, "STR_PASS_NOT_CONFIRMED");
        // Cancelling makes DoModal return false and leaves no password length in the request.
        w.reject();
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
    EXPECT_EQ(request_.passwordLength, 0u);
}

// The key page's sources as a user ticks them: check boxes that combine,
// with the password rules of each combination.
struct KeySourcesCase {
    const char* what;
    bool password;
    const char* typed;
    const char* confirmation;
    bool keyFile;
    const char* box;  // the page's message, null: none
    bool advances;
    // Checked only when advances is true: 1 for the password, 4 for the key file, 5 for both, as
    // in the cases below.
    uint32_t keyMode;
};

TEST_F(CreateWizardTest, TheKeyPageCombinesItsSourcesUnderThePasswordRules) {
    const fs::path keyFile = root_.path() / "disk.key";
    std::ofstream(keyFile) << "key file material";
    // The cases run in order on one page, and each advancing case goes back afterwards, so ticks
    // and texts carry over to the next case unless it sets them again.
    const KeySourcesCase cases[] = {
        {"password and key file", true, "long enough password", "long enough password", true, nullptr, true, 5},
        {"a short password beside a key file", true, "seven77", "seven77", true, nullptr, true, 5},
        {"the key file alone", false, "", "", true, nullptr, true, 4},
        {"the password alone", true, "long enough password", "long enough password", false, nullptr, true, 1},
        {"a short password alone", true, "seven77", "seven77", false, "STR_SHORT_PASSWORD", false, 0},
        {"an empty password beside a key file", true, "", "", true, nullptr, false, 0},
        {"a confirmation that differs beside a key file", true, "seven77", "seven78", true, "STR_PASS_NOT_CONFIRMED",
         false, 0},
        {"no source", false, "", "", false, "STR_CHOOSE_KEYMODE", false, 0},
    };
    Crypt_InitA(ALGO_LONG_DIR);
    CreateWizard wizard(false);
    wizard.SetOnShown([&](QWizard& w) {
        ToKeyPage(w);
        ASSERT_EQ(w.currentId(), 4);
        // All three sources are check boxes, not radio buttons, so they can be combined.
        for (const int id : {1106, 1110, 1111}) {
            EXPECT_NE(qobject_cast<QCheckBox*>(ControlOf(w, id)), nullptr) << id << " is a check box";
        }
        for (const KeySourcesCase& c : cases) {
            SCOPED_TRACE(c.what);
            boxes_.shown.clear();
            for (const auto& [id, wanted] : {std::pair{1106, c.password}, std::pair{1111, c.keyFile}}) {
                auto* box = qobject_cast<QAbstractButton*>(ControlOf(w, id));
                ASSERT_NE(box, nullptr);
                // Clicks only where the state differs, so each case reaches its ticks the way a
                // user would.
                if (box->isChecked() != wanted) box->click();
            }
            EXPECT_EQ(qobject_cast<QAbstractButton*>(ControlOf(w, 1106))->isChecked(), c.password);
            EXPECT_EQ(qobject_cast<QAbstractButton*>(ControlOf(w, 1111))->isChecked(), c.keyFile)
                << "one source does not clear another";
            if (c.password) {
                SetText(w, 1107, c.typed);
                SetText(w, 1109, c.confirmation);
            }
            // The key file written above goes into the key-file edit.
            if (c.keyFile) SetText(w, 1112, QString::fromStdString(keyFile.string()));
            w.next();
            if (c.box == nullptr) {
                EXPECT_TRUE(boxes_.shown.empty());
            } else {
                ASSERT_EQ(boxes_.shown.size(), 1u);
                EXPECT_EQ(boxes_.shown[0].text, c.box);
            }
            // A refused case stays on page 4, including an empty password beside a key file, which
            // is refused without any message.
            if (!c.advances) {
                EXPECT_EQ(w.currentId(), 4);
                continue;
            }
            ASSERT_EQ(w.currentId(), 5);
            EXPECT_EQ(request_.KeyMode(), c.keyMode);
            // A source left unticked leaves its field empty in the request, even if an earlier
            // case typed text for it.
            EXPECT_STREQ(request_.password, c.password ? c.typed : "");
            EXPECT_EQ(request_.keyFile, c.keyFile ? keyFile.string() : std::string());
            w.back();
        }
        w.reject();
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
}

TEST_F(CreateWizardTest, TheKeyPagesKeyManagerButtonOpensTheKeyManagerOverThePage) {
    Crypt_InitA(ALGO_LONG_DIR);
    CreateWizard wizard(false);
    std::vector<QWidget*> owners;
    wizard.SetKeyManager([&](QWidget* owner) { owners.push_back(owner); });
    wizard.SetOnShown([&](QWizard& w) {
        ToKeyPage(w);
        ASSERT_EQ(w.currentId(), 4);
        auto* manager = qobject_cast<QAbstractButton*>(ControlOf(w, 3058));
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(manager->isEnabled());
        manager->click();
        // The key manager gets the key page as its owner, and the wizard stays on that page.
        EXPECT_EQ(owners, std::vector<QWidget*>{w.currentPage()});
        EXPECT_EQ(w.currentId(), 4) << "the page stays";
        w.reject();
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
}

TEST_F(CreateWizardTest, NoAlgorithmsEndTheWizardAtTheAlgorithmsPage) {
    // A plugin folder that does not exist yields no algorithms, so the wizard closes at page 3
    // with STR_NO_CRYPT_ALG.
    Crypt_InitA((root_.path() / "no-plugins").c_str());
    CreateWizard wizard(false);
    bool reachedAlgorithms = false;
    wizard.SetOnShown([&](QWizard& w) {
        SetText(w, 1094, QString::fromStdString((home_ / "b.grd").string()));
        w.next();
        SetText(w, 1097, "1");
        w.next();
        reachedAlgorithms = w.currentId() == 3;
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
    EXPECT_TRUE(reachedAlgorithms);
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, "STR_NO_CRYPT_ALG");
}

// With the new interface each type of wizard carries the skin's header
// picture of its own.
TEST_F(CreateWizardTest, TheNewInterfaceGivesEachTypeItsHeaderPicture) {
    // Language texts are loaded so the wizard runs with the program's real texts and resources.
    for (const char* file : {"Interface.hib", "Dialogs.hib"}) {
        ASSERT_EQ(
            volume::ProgramTextMap().LoadFile((std::string(cv::testing::DistDir() + "/Language/") + file).c_str()), 0);
    }
    Crypt_InitA(ALGO_LONG_DIR);
    SetUseNewInterface(true);
    ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
    const struct {
        bool firstTime;
        int header;
    } types[] = {{true, 8001}, {false, 8004}};
    for (const auto& type : types) {
        const bool firstTime = type.firstTime;
        SCOPED_TRACE(type.header);
        CPicture header;
        ASSERT_TRUE(header.LoadFromResource(type.header, "BITMAP"));
        const QImage expected = header.GetBitmapCopy();
        CreateWizard wizard(firstTime);
        wizard.SetOnShown([&](QWizard& w) {
            // The logo is converted to the reference image's format before comparing, so only the
            // pixels count.
            EXPECT_EQ(w.pixmap(QWizard::LogoPixmap).toImage().convertToFormat(expected.format()), expected);
            Screenshot(w, firstTime ? "wizard-first-new-interface" : "wizard-casual-new-interface");
            w.reject();
        });
        wizard.DoModal(nullptr, request_);
    }
    // Switches the new interface off again so that later tests see the default.
    SetUseNewInterface(false);
}

TEST_F(CreateWizardTest, TheFirstTimeWizardWelcomesAndRemembersTheBox) {
    // In the user's language, as a user sees it.
    for (const char* file : {"Interface.hib", "Dialogs.hib"}) {
        ASSERT_EQ(
            volume::ProgramTextMap().LoadFile((std::string(cv::testing::DistDir() + "/Language/") + file).c_str()), 0);
    }
    ASSERT_TRUE(LoadLanguageResources(false, cv::testing::DistDir()));
    Crypt_InitA(ALGO_LONG_DIR);
    CreateWizard wizard(true);
    wizard.SetOnShown([&](QWizard& w) {
        EXPECT_EQ(w.currentId(), 0);
        // The stored value starts at 1 with the welcome box ticked; unticking the box writes 0 at
        // once.
        EXPECT_EQ(volume::ReadRegistryDword(volume::Hive::LocalMachine, volume::kMainKey, "RunFirstTimeWizard"), 1u);
        auto* box = qobject_cast<QCheckBox*>(ControlOf(w, 1115));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isChecked());
        // The caption follows the current page's title, also when going back.
        EXPECT_EQ(w.windowTitle(), "Welcome") << "the caption is the page's title";
        EXPECT_FALSE(w.windowIcon().availableSizes().isEmpty()) << "the program's icon";
        Screenshot(w, "wizard-first-0-welcome");
        box->click();
        EXPECT_EQ(volume::ReadRegistryDword(volume::Hive::LocalMachine, volume::kMainKey, "RunFirstTimeWizard"), 0u);
        w.next();
        EXPECT_EQ(w.currentId(), 1);
        EXPECT_EQ(w.windowTitle(), "Image file");
        Screenshot(w, "wizard-first-1-file");
        w.next();
        ASSERT_EQ(w.currentId(), 2);
        Screenshot(w, "wizard-first-2-size");
        w.next();
        ASSERT_EQ(w.currentId(), 3);
        EXPECT_EQ(w.windowTitle(), "Algorithms");
        Screenshot(w, "wizard-first-3-algorithms");
        // The message that the test program is not installed is the one box this run expects.
        Tick(w, 11050);  // no cipher test program ships beside this one
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_NE(boxes_.shown[0].text.find("(cvalgtest) is not installed"), std::string::npos) << boxes_.shown[0].text;
        boxes_.shown.clear();
        w.next();
        ASSERT_EQ(w.currentId(), 4);
        SetText(w, 1107, "long enough password");
        SetText(w, 1109, "long enough password");
        Screenshot(w, "wizard-first-4-key");
        w.next();
        ASSERT_EQ(w.currentId(), 5);
        EXPECT_EQ(w.windowTitle(), "Summary");
        Screenshot(w, "wizard-first-5-summary");
        w.back();
        EXPECT_EQ(w.windowTitle(), "Key") << "going back shows the earlier page's title";
        w.reject();
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
    volume::ProgramTextMap().Clear();
    // Apart from the box cleared above, the first-time run showed no messages.
    EXPECT_TRUE(boxes_.shown.empty());
}

// A settings store that cannot be written (here a damaged machine hive, which
// is never rewritten): the box shows that the wizard will come again, the
// log says why, and a click on the box is answered with a message.
TEST_F(CreateWizardTest, AWelcomeBoxThatCannotBeStoredIsToldAndLeftUnticked) {
    Crypt_InitA(ALGO_LONG_DIR);
    const fs::path hive = reg::detail::HivePath(reg::Hive::LocalMachine);
    fs::create_directories(hive.parent_path());
    // Writing text that is not a hive over the machine hive leaves nothing stored and nothing
    // storable.
    std::ofstream(hive) << "not a hive\n";
    testing::LogCapture log;
    CreateWizard wizard(true);
    wizard.SetOnShown([&](QWizard& w) {
        EXPECT_TRUE(boxes_.shown.empty()) << "nothing stands in front of the wizard";
        auto* box = qobject_cast<QCheckBox*>(ControlOf(w, 1115));
        if (box != nullptr) {
            // The box shows the stored state, so it starts unticked and stays unticked, and the
            // click gives exactly one message.
            EXPECT_FALSE(box->isChecked());
            box->click();
            EXPECT_FALSE(box->isChecked()) << "the box shows what is stored";
        }
        w.reject();
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
    ASSERT_EQ(boxes_.shown.size(), 1u) << "the click's";
    EXPECT_EQ(boxes_.shown[0].text.rfind("STR_CANT_STORE_FIRST_WIZARD", 0), 0u) << boxes_.shown[0].text;
    EXPECT_TRUE(log.Contains("Cannot store whether the first-time wizard comes at the next start"));
}

TEST_F(CreateWizardTest, F1AsksForTheHelpOfThePageShown) {
    Crypt_InitA(ALGO_LONG_DIR);
    testing::LogCapture log;
    CreateWizard wizard(false);
    wizard.SetOnShown([&](QWizard& w) {
        w.activateWindow();
        // Key clicks reach only an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(ControlOf(w, 1094), Qt::Key_F1);
        SetText(w, 1094, QString::fromStdString((home_ / "help.grd").string()));
        w.next();
        ASSERT_EQ(w.currentId(), 2);
        QTest::keyClick(ControlOf(w, 1097), Qt::Key_F1);
        w.reject();
    });
    EXPECT_FALSE(wizard.DoModal(nullptr, request_));
    // F1 in the path edit logs page 1's help; F1 in the size edit logs the help on sparse images.
    EXPECT_TRUE(log.Contains("User wants to see help on create page 1"));
    EXPECT_TRUE(log.Contains("User wants to see help on sparse images"));
}

// Every page of both types has a side picture of its own among those the
// program ships.
TEST(CreateWizardPictures, EveryPageHasItsOwnShippedSidePicture) {
    // First-time pages run from 0 to 5 and casual ones from 1 to 5. Each picture name must exist
    // in the shipped language folder and belong to one page only.
    std::set<std::string> names;
    for (const auto& [firstTime, first] : {std::pair{true, 0}, std::pair{false, 1}}) {
        for (int index = first; index <= 5; ++index) {
            const std::string name = SidePictureOf(firstTime, index);
            EXPECT_TRUE(fs::exists(fs::path(cv::testing::DistDir() + "/Language") / name)) << name;
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
}

}  // namespace
}  // namespace cv::hub

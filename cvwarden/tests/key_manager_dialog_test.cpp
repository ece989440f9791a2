// Dialogs 103 and 104 driven through their widgets offscreen, on a token in
// memory, with the file dialogs answered by the test.
#include "cvwarden/key_manager_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "cvwarden/key_import_dialog.h"
#include "cvwarden/tests/key_fakes.h"
#include "cvwarden/warden_dialogs.h"
#include "cvwarden/warden_texts.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

namespace fs = std::filesystem;
using testing::FixedChooser;
using testing::MemoryTokenPort;

QPushButton* Button(QWidget* dialog, int id) { return ControlOf<QPushButton>(dialog, id); }
QListWidget* List(QWidget* dialog) { return ControlOf<QListWidget>(dialog, 1041); }

// Runs `step` on the import dialog once it is shown.
void OnImportDialog(const std::function<void(QWidget*)>& step) {
    QTimer::singleShot(0, [step] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("104") && top->isVisible()) return step(top);
        }
        ADD_FAILURE() << "no import dialog";
    });
}

class KeyManagerDialogTest : public cv::volume::testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        SetLanguageFolder(cv::testing::DistDir() + "/Language");
        port_.objects = {{"Ik1", std::vector<uint8_t>(64, 1)}, {"Pdisk", std::vector<uint8_t>(184, 2)}};
    }
    std::unique_ptr<KeyManagerDialog> Open(MemoryTokenPort& port, int mode = 0) {
        auto dialog = std::make_unique<KeyManagerDialog>(port, mode, [this](QWidget*, KeyManager&) {
            ++newKeys_;
            return true;
        });
        EXPECT_TRUE(dialog->Create(nullptr));
        return dialog;
    }

    MemoryTokenPort port_;
    FixedChooser chooser_;
    cv::volume::testing::RecordingBoxes boxes_;
    int newKeys_ = 0;
};

TEST_F(KeyManagerDialogTest, ShowsTheTokenAndEnablesCommandsByState) {
    auto dialog = Open(port_);
    QWidget* window = dialog->window();
    EXPECT_EQ(window->windowTitle(), QString::fromStdString(WardenText("STR_IDD_KEYMGR")));
    EXPECT_EQ(ControlOf<QLabel>(window, 1040)->text(), QStringLiteral("PKCS #11: road"));
    EXPECT_TRUE(ControlOf<QLabel>(window, 1071)->text().startsWith(QStringLiteral("PKCS #11: road\nFree memory")));
    ASSERT_EQ(List(window)->count(), 2);
    EXPECT_EQ(List(window)->item(0)->text(), QStringLiteral("Image key k1"));
    for (const auto& [id, enabled] : std::vector<std::pair<int, bool>>{
             {1030, true}, {1031, true}, {1032, false}, {1033, false}, {1034, true}, {1041, true}}) {
        EXPECT_EQ(ControlOf<QWidget>(window, id)->isEnabled(), enabled) << id;
    }
    List(window)->setCurrentRow(1);
    EXPECT_TRUE(Button(window, 1032)->isEnabled());
    EXPECT_TRUE(Button(window, 1033)->isEnabled());

    window->show();
    QDir().mkpath(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots"));
    window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/key-manager-103.png"));

    Button(window, 1032)->click();
    EXPECT_EQ(port_.touched.back(), "Pdisk");
    EXPECT_EQ(List(window)->count(), 1) << "refreshed after the delete";
    EXPECT_FALSE(Button(window, 1032)->isEnabled()) << "nothing is selected after a refresh";

    Button(window, 1030)->click();
    EXPECT_EQ(newKeys_, 1);
}

TEST_F(KeyManagerDialogTest, TheFirstDeviceOpenedAlreadyAsksOverTheDialog) {
    QWidget caller;
    auto dialog = std::make_unique<KeyManagerDialog>(port_, 0, nullptr);
    ASSERT_TRUE(dialog->Create(&caller));
    EXPECT_EQ(dialog->window()->parentWidget(), &caller);
    EXPECT_EQ(port_.parentsAtOpen, std::vector<QWidget*>{dialog->window()});
}

TEST_F(KeyManagerDialogTest, TheEnrolmentToolsCallHasNoNewKeyButton) {
    EXPECT_TRUE(Button(Open(port_, 1)->window(), 1030)->isHidden());
    EXPECT_TRUE(Button(Open(port_, 3)->window(), 1030)->isHidden());
    EXPECT_FALSE(Button(Open(port_, 0)->window(), 1030)->isHidden());
}

TEST_F(KeyManagerDialogTest, ATokenInsertedBeforeARefreshEnablesImport) {
    port_.tokens.clear();
    auto dialog = Open(port_);
    QWidget* window = dialog->window();
    EXPECT_FALSE(Button(window, 1034)->isEnabled());
    EXPECT_FALSE(Button(window, 1031)->isEnabled());
    EXPECT_FALSE(List(window)->isEnabled());
    ASSERT_EQ(List(window)->count(), 1);
    EXPECT_EQ(List(window)->item(0)->text().toStdString(), WardenText(kTextNoToken));
    EXPECT_TRUE(Button(window, 1030)->isEnabled()) << "new keys into files stay possible";
    EXPECT_FALSE(port_.IsOpen());

    port_.tokens = {"road"};
    dialog->Refresh();
    EXPECT_TRUE(Button(window, 1034)->isEnabled());
    EXPECT_EQ(List(window)->count(), 2);
}

TEST_F(KeyManagerDialogTest, ExportAsksForAFileAndCopiesTheSelectedObject) {
    auto dialog = Open(port_);
    QWidget* window = dialog->window();
    List(window)->setCurrentRow(0);
    Button(window, 1033)->click();  // cancelled
    EXPECT_EQ(chooser_.asked, 1);
    EXPECT_TRUE(boxes_.shown.empty());
    chooser_.answer = QString::fromStdString((root() / "k1.kcp").string());
    Button(window, 1033)->click();
    EXPECT_EQ(ReadFile(root() / "k1.kcp"), std::string(64, '\1'));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{WardenText(kTextKeyCopied)});
}

TEST_F(KeyManagerDialogTest, TheImportDialogNeedsPathAndNameAndKeepsSignOnNamed) {
    WriteFile(root() / "new.kcp", std::string(100, 'n'));
    chooser_.answer = QString::fromStdString((root() / "new.kcp").string());
    port_.capabilities = 0;
    auto dialog = Open(port_, 2);
    bool checked = false;
    OnImportDialog([&](QWidget* import) {
        auto* kinds = ControlOf<QComboBox>(import, 1070);
        auto* name = ControlOf<QLineEdit>(import, 1043);
        EXPECT_EQ(kinds->count(), 7) << "the RSA kinds with mode 2";
        EXPECT_EQ(kinds->currentData().toChar(), QChar('I'));
        EXPECT_FALSE(Button(import, 1)->isEnabled());
        EXPECT_FALSE(ControlOf<QCheckBox>(import, 1031)->isEnabled()) << "the plug-in protects no objects";
        Button(import, 1035)->click();
        EXPECT_FALSE(Button(import, 1)->isEnabled()) << "no name yet";
        kinds->setCurrentIndex(kinds->findData(QChar('B')));
        EXPECT_EQ(name->text(), QStringLiteral("SingleSignOn"));
        EXPECT_FALSE(name->isEnabled());
        kinds->setCurrentIndex(0);
        EXPECT_TRUE(name->isEnabled());
        name->setText(QStringLiteral("k2"));
        EXPECT_EQ(name->maxLength(), 30);
        EXPECT_TRUE(Button(import, 1)->isEnabled());
        Button(import, 1)->click();
        checked = true;
    });
    Button(dialog->window(), 1034)->click();
    EXPECT_TRUE(checked);
    ASSERT_EQ(port_.objects.count("Ik2"), 1u);
    EXPECT_EQ(port_.objects["Ik2"], std::vector<uint8_t>(64, 'n'));
    EXPECT_EQ(List(dialog->window())->count(), 3) << "refreshed after the import";
}

TEST_F(KeyManagerDialogTest, ARefusedImportKeepsTheDialogOpen) {
    WriteFile(root() / "short.kcp", std::string(63, 's'));
    auto dialog = Open(port_);
    bool stayed = false;
    OnImportDialog([&](QWidget* import) {
        ControlOf<QLineEdit>(import, 1042)->setText(QString::fromStdString((root() / "short.kcp").string()));
        ControlOf<QLineEdit>(import, 1043)->setText(QStringLiteral("k"));
        Button(import, 1)->click();
        stayed = import->isVisible();
        Button(import, 2)->click();
    });
    Button(dialog->window(), 1034)->click();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{WardenText(kTextCantReadKeyFile)});
    EXPECT_EQ(port_.objects.size(), 2u);
}

TEST_F(KeyManagerDialogTest, TwoKeyManagersKeepTheirOwnDevices) {
    MemoryTokenPort other;
    other.tokens = {"other"};
    other.objects = {{"Hx", {1}}};
    auto first = Open(port_);
    auto second = Open(other);
    first->Refresh();
    EXPECT_EQ(ControlOf<QLabel>(second->window(), 1040)->text(), QStringLiteral("PKCS #11: other"));
    List(second->window())->setCurrentRow(0);
    Button(second->window(), 1032)->click();
    EXPECT_TRUE(other.objects.empty());
    EXPECT_EQ(port_.objects.size(), 2u);
    EXPECT_TRUE(port_.IsOpen());
    second.reset();
    EXPECT_FALSE(other.IsOpen()) << "a dialog closes its device when it goes";
    EXPECT_TRUE(port_.IsOpen());
}

}  // namespace
}  // namespace cvwarden

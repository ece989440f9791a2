// The settings dialog of the PKCS #11 plug-in, offscreen, from the template
// in the built resource library; the file chooser is the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "tokenplugins/pkcs11/settings_dialog.h"
#include "tests/support/build_paths.h"

namespace cvt::pkcs11 {
namespace {

// SetUp loads this library so that the dialog template ":/tokens/pkcs11/105.ui" can be found
// during each test.
const std::string kResourceLibrary = cv::testing::DistDir() + "/Tokens/PkcsTokenRes.so";

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves all symbols at once, so a broken library fails here; the library stays
        // loaded until TearDown.
        resources_ = ::dlopen(kResourceLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(resources_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (resources_ != nullptr) ::dlclose(resources_);
    }

    // Finds controls by their template id, the same lookup the dialog code uses.
    static QLineEdit* PathEdit(QWidget* dialog) {
        return qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog, kPathEditId));
    }
    static void Click(QWidget* dialog, int id) {
        auto* button = qobject_cast<QPushButton*>(cv::dialogs::ControlById(dialog, id));
        // An ASSERT in a void helper ends only the helper, so the test's later expectations still
        // run.
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    void* resources_ = nullptr;
};

// The generic build has no default module and the vendor build has one; the dialog reads only the
// display name and the default module.
const BuildProfile kGeneric{"pkcs11", "PKCS #11", "", 0x37};
const BuildProfile kVendor{"cvslotk", "Rutoken", "librtpkcs11ecp.so", 0x37, true, true};

TEST_F(SettingsDialogTest, ShowsTheBuildsNameAndPathAndBrowsesWithTheLibraryFilter) {
    QString askedFilter, askedCurrent;
    QString chosen = "/usr/lib/vendor/librtpkcs11ecp.so";
    const FileChooser chooser = [&](QWidget*, const QString& current, const QString& filter) {
        askedCurrent = current;
        askedFilter = filter;
        return chosen;
    };
    // The field starts with a bare file name, which the chooser then receives as the current path.
    SettingsDialog settings(nullptr, kVendor, "librtpkcs11ecp.so", chooser);
    QDialog* dialog = settings.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "105");
    EXPECT_EQ(dialog->windowTitle(), "Rutoken settings");
    EXPECT_EQ(settings.path(), "librtpkcs11ecp.so");
    // The template caps the field at 259 characters, one short of the 260-byte block.
    EXPECT_EQ(PathEdit(dialog)->maxLength(), 259);
    // Id 1 is OK; 1002 is a further control the template must have.
    for (int id : {1002, 1}) EXPECT_NE(cv::dialogs::ControlById(dialog, id), nullptr) << id;

    Click(dialog, kBrowseButtonId);
    EXPECT_EQ(askedCurrent, "librtpkcs11ecp.so");
    EXPECT_EQ(askedFilter, "DLL files (*.dll);;All files (*)");
    EXPECT_EQ(settings.path(), chosen);
    chosen.clear();  // the chooser cancelled: the path stays
    Click(dialog, kBrowseButtonId);
    EXPECT_EQ(settings.path(), "/usr/lib/vendor/librtpkcs11ecp.so");

    // Id 2 is Cancel; clicking it rejects and sets the result even though exec is not running.
    Click(dialog, 2);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);

    // For the look of it: build/tests/screenshots/pkcs11-settings-105.png.
    dialog->resize(dialog->sizeHint());
    QDir().mkpath(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots"));
    dialog->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/pkcs11-settings-105.png"));
}

// Answers the dialog that CVT_Settings shows once it is up.
void AnswerDialog(const std::function<void(QDialog*)>& answer) {
    // Posted to the event loop; when the modal dialog is not up yet, it posts itself again until
    // exec has shown it.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            AnswerDialog(answer);
            return;
        }
        answer(dialog);
    });
}

TEST_F(SettingsDialogTest, OkStoresThePathAndCancelNothing) {
    const std::string path = "/opt/vendor/module.so";
    const std::string block = path + '\0';
    const struct {
        const char* action;
        const BuildProfile* build;
        std::string current;  // the block given
        const char* typed;    // null: the field left as shown
        bool ok;
        CvtStatus status;
        std::string stored;
        const char* shown;
    } rows[] = {
        {"vendor default kept", &kVendor, "", nullptr, true, CVT_OK, "", "librtpkcs11ecp.so"},
        {"generic without settings", &kGeneric, "", nullptr, true, CVT_OK, "", ""},
        {"path kept", &kGeneric, block, nullptr, true, CVT_OK, block, "/opt/vendor/module.so"},
        {"path typed", &kVendor, "", "/usr/lib/x.so", true, CVT_OK, std::string("/usr/lib/x.so") + '\0',
         "librtpkcs11ecp.so"},
        {"path emptied", &kGeneric, block, "", true, CVT_OK, "", "/opt/vendor/module.so"},
        {"cancelled", &kGeneric, block, "/usr/lib/x.so", false, CVT_CANCELLED, "", "/opt/vendor/module.so"},
    };
    // Each row makes a whole CVT_Settings call; the answer must be queued first, because
    // RunSettingsDialog blocks in exec.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        QString shown;
        AnswerDialog([&](QDialog* dialog) {
            shown = PathEdit(dialog)->text();
            if (row.typed != nullptr) PathEdit(dialog)->setText(row.typed);
            Click(dialog, row.ok ? 1 : 2);
        });
        char stored[300];
        // The buffer is prefilled with 0x5A and size with -1, so output that was never written
        // stays visible.
        std::memset(stored, 0x5A, sizeof stored);
        int size = -1;
        // An empty current block is passed as a null pointer with size 0.
        EXPECT_EQ(RunSettingsDialog(nullptr, row.current.empty() ? nullptr : row.current.data(),
                                    int(row.current.size()), stored, &size, *row.build),
                  row.status);
        // Holds the field's text before typing: the stored path, or the build's default module for
        // an empty block.
        EXPECT_EQ(shown, row.shown);
        if (row.status == CVT_OK) {
            EXPECT_EQ(std::string(stored, size_t(size)), row.stored);
            EXPECT_EQ(stored[0] == '\0', row.stored.empty()) << "an empty block is an empty string";
        }
    }
}

TEST_F(SettingsDialogTest, AModuleThatCannotBeFoundIsRefusedAtInput) {
    QString refusal;
    bool stayedOpen = false;
    AnswerDialog([&](QDialog* dialog) {
        PathEdit(dialog)->setText("libno-such-pkcs11-module.so");
        // The refusal's box comes up over the dialog; it is read and closed.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                refusal = box->text();
                box->accept();
            }
        });
        Click(dialog, 1);
        // Checked once the warning is closed: the dialog must still be visible and must not be
        // accepted.
        stayedOpen = dialog->isVisible() && dialog->result() != QDialog::Accepted;
        PathEdit(dialog)->setText("/opt/vendor/module.so");
        // A path that starts with a slash passes the OK check, so this click closes the dialog and
        // lets RunSettingsDialog return.
        Click(dialog, 1);
    });
    char stored[300] = {};
    int size = -1;
    EXPECT_EQ(RunSettingsDialog(nullptr, nullptr, 0, stored, &size, kGeneric), CVT_OK);
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(refusal.startsWith("The module libno-such-pkcs11-module.so cannot be found.")) << refusal.toStdString();
    EXPECT_EQ(std::string(stored, size_t(size)), std::string("/opt/vendor/module.so") + '\0');
}

TEST_F(SettingsDialogTest, AMalformedCurrentBlockIsRefusedWithoutADialog) {
    char stored[300];
    int size = -1;
    const std::string unterminated = "/opt/vendor/module.so";
    // A block whose last byte is not a NUL is malformed, and a null pointer with size 5 is
    // kNullWithSize; both give CVT_BAD_PARAMETER before any dialog.
    EXPECT_EQ(RunSettingsDialog(nullptr, unterminated.data(), int(unterminated.size()), stored, &size, kGeneric),
              CVT_BAD_PARAMETER);
    EXPECT_EQ(RunSettingsDialog(nullptr, nullptr, 5, stored, &size, kGeneric), CVT_BAD_PARAMETER);
    // No dialog was shown, so no modal widget is left.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SettingsDialogTest, OffTheGuiThreadNoDialogIsShown) {
    char stored[300];
    int size = -1;
    CvtStatus status = CVT_OK;
    // On a plain std::thread the GUI-thread check fails, and CVT_ERROR returns without a dialog.
    std::thread([&] { status = RunSettingsDialog(nullptr, nullptr, 0, stored, &size, kGeneric); }).join();
    EXPECT_EQ(status, CVT_ERROR);
}

}  // namespace
}  // namespace cvt::pkcs11

// The automatic mount entry dialog (2406), offscreen: what it shows of an
// entry, what it stores when accepted, and the refusal of an image that
// cannot be read.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "cvhub/automount/automount_dialog.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// Gives fixed answers, so the dialog can be built without a real driver; the mount point chooser
// is never opened in these tests.
class NoDriver : public MountDriver {
public:
    int Mount(const volume::MountRequest&) override { return 1; }
    bool IsImageMounted(const std::string&) override { return false; }
    uint32_t MountedDrivesMask() override { return 0; }
    uint32_t LogicalDrives() override { return 0x7; }
    std::string StatusName(int) override { return {}; }
};

// Saves a picture of the window in the screenshots folder under the test binary folder, which is
// made if missing.
void Screenshot(QWidget* window, const char* name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(
        QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(QLatin1String(name)));
}

// Controls are looked up by their ids; Click expects a button at that id.
QLineEdit* Edit(CAutoMountDlg& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); }
QCheckBox* Box(CAutoMountDlg& dialog, int id) { return qobject_cast<QCheckBox*>(dialog.Control(id)); }
void Click(CAutoMountDlg& dialog, int id) { qobject_cast<QAbstractButton*>(dialog.Control(id))->click(); }

TEST(CAutoMountDlg, ChangingAnEntryKeepsItsTokenAndClearsOtherFlagBits) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    const fs::path image = root.path() / "a.grd";
    std::ofstream(image) << "0123456789abcdef";
    AutoMountEntry entry;
    entry.File = "/gone/old.grd";
    entry.MountPointName = "Y:";
    // 0x100 is a bit that neither box stands for; it shows that accepting drops it.
    entry.Flags = kAutoMountReadOnly | 0x100;
    ASSERT_TRUE(entry.SetCheckParamText("TokA:Ikey1"));

    NoDriver driver;
    CAutoMountDlg dialog(driver);
    // Runs once the modal loop of DoModal has started, so the controls exist and can be read and
    // clicked.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(Edit(dialog, CAutoMountDlg::kImageEdit)->text(), "/gone/old.grd");
        EXPECT_EQ(Edit(dialog, CAutoMountDlg::kMountPointEdit)->text(), "Y:");
        EXPECT_TRUE(Box(dialog, CAutoMountDlg::kReadOnlyBox)->isChecked());
        EXPECT_FALSE(Box(dialog, CAutoMountDlg::kStartupBox)->isChecked());
        EXPECT_EQ(qobject_cast<QAbstractButton*>(dialog.Control(kAutoMountAccept))->text(),
                  "STR_AUTOMOUNTLIST_BUTTON_CHANGE");
        Screenshot(dialog.window(), "automount-2406");
        Click(dialog, kAutoMountAccept);  // the old image is gone: refused, the dialog stays
        EXPECT_NE(dialog.window(), nullptr);
        Edit(dialog, CAutoMountDlg::kImageEdit)->setText(QString::fromStdString(image.string()));
        Edit(dialog, CAutoMountDlg::kMountPointEdit)->setText("/media/a");
        Box(dialog, CAutoMountDlg::kReadOnlyBox)->setChecked(false);
        Box(dialog, CAutoMountDlg::kStartupBox)->setChecked(true);
        Click(dialog, kAutoMountAccept);
    });
    // DoModal returns only after the second click was accepted.
    EXPECT_EQ(dialog.DoModal(nullptr, entry), kAutoMountAccept);
    // Exactly one refusal box is shown, from the first click on the missing image.
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "STR_AUTOMOUNTLIST_INVALID_IMAGE_MESSAGE");
    EXPECT_EQ(boxes.shown[0].caption, "STR_AUTOMOUNTLIST_INVALID_IMAGE_TTILE");
    EXPECT_EQ(boxes.shown[0].icon, volume::BoxIcon::kError);
    EXPECT_EQ(entry.File, image.string());
    EXPECT_EQ(entry.MountPointName, "/media/a");
    EXPECT_EQ(entry.Flags, kAutoMountStartupPrograms);
    // The token text survives because the dialog never touches CheckParam.
    EXPECT_EQ(entry.CheckParamText(), "TokA:Ikey1");
}

TEST(CAutoMountDlg, CancelLeavesTheEntry) {
    test::ScopedStateRoot root;
    AutoMountEntry entry;
    NoDriver driver;
    // Both the cancel button and id 2, reached through reject(), must leave the entry unchanged.
    for (int button : {kAutoMountCancel, 2}) {
        CAutoMountDlg dialog(driver);
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(Edit(dialog, CAutoMountDlg::kImageEdit)->text().isEmpty());
            EXPECT_NE(qobject_cast<QAbstractButton*>(dialog.Control(kAutoMountAccept))->text(),
                      "STR_AUTOMOUNTLIST_BUTTON_CHANGE");
            // Typed but never stored, since only accept writes to the entry.
            Edit(dialog, CAutoMountDlg::kMountPointEdit)->setText("X:");
            if (button == 2) {
                dialog.window()->reject();
            } else {
                Click(dialog, button);
            }
        });
        EXPECT_EQ(dialog.DoModal(nullptr, entry), kAutoMountCancel);
        // The same entry is reused for both rounds, so the second round starts from the same empty
        // entry as the first.
        EXPECT_TRUE(entry.MountPointName.empty());
    }
}

}  // namespace
}  // namespace cv::hub

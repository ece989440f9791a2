// The mount dialog, the mount point chooser and the old interface's start
// page driven through their widgets offscreen, over a recording drive
// facade: what each shows when it opens, the Mount button's rule, mounting
// and refusing with the user's input kept, and the chooser's checks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>

#include "cvhub/common/program_flags.h"
#include "cvhub/mount/mount_create_page.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/mount/mount_point_dialog.h"
#include "cvhub/mount/tests/mount_fakes.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/log_capture.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "volume/helpers/program_context.h"
#include "tests/support/url_recorder.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using testing::FakeDriver;

// Builds a drive-letter bitmask in which bit n stands for the letter 'A'+n. Letters({'A','B','C'})
// is 0b111 = 7, and Letters({'X','Y','Z'}) sets bits 23 to 25. The letters must be uppercase A to
// Z, or the shift goes outside 32 bits.
uint32_t Letters(std::initializer_list<char> letters) {
    uint32_t mask = 0;
    for (const char letter : letters) mask |= 1u << (letter - 'A');
    return mask;
}

// Renders the widget through QWidget::grab and saves it as a PNG in a screenshots directory under
// the test binary folder, creating that directory first.
void Screenshot(QWidget* window, const std::string& name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/" + name + ".png"));
}

class MountDialogTest : public volume::testing::UserRootTest {
protected:
    // Each test starts with the program texts freshly loaded from the distribution's Dialogs.hib,
    // the language resources loaded, and an 8192-byte placeholder file at disks/a.grd. The fake
    // reports A:, B: and C: as logical drives, and the letter lists below leave those out.
    void SetUp() override {
        UserRootTest::SetUp();
        // Cleared before loading, so texts left over from an earlier test cannot answer a lookup
        // here.
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
        image_ = (root() / "disks/a.grd").string();
        WriteFile(image_, std::string(8192, 'i'));
        driver_.logical = Letters({'A', 'B', 'C'});
    }
    // Clears the texts again and switches the new interface off, because
    // TheNewInterfacePaintsItsHeader turns it on and the next test should start with the old one.
    void TearDown() override {
        volume::ProgramTextMap().Clear();
        SetUseNewInterface(false);
        UserRootTest::TearDown();
    }

    // Runs the dialog; `act` runs once it is shown, inside its event loop.
    // `mounted` receives what the dialog reports it mounted with.
    int RunDialog(const MountParams* params, const std::function<void(CMount&)>& act,
                  std::optional<MountParams>* mounted = nullptr) {
        // The dialog lives in this stack frame. Mount below blocks in the dialog's own event loop
        // until the dialog ends, which is why the callback can capture it by reference.
        CMount dialog(driver_);
        // A zero-delay single shot is queued before Mount starts its loop, so it fires only once
        // that loop runs and the window exists. A failed ASSERT in here returns from this lambda
        // only, not from the test.
        QTimer::singleShot(0, [&] {
            ASSERT_NE(dialog.window(), nullptr);
            act(dialog);
        });
        // The parent is null; params may be null, and then the dialog opens without prefilled
        // values.
        const int result = dialog.Mount(nullptr, params);
        // Read after the dialog has ended; it is empty when nothing was mounted, as the cancelled
        // case checks.
        if (mounted != nullptr) *mounted = dialog.MountedParams();
        return result;
    }
    // Controls are looked up by numeric id. qobject_cast gives null when the id names a widget of
    // another class.
    static QLineEdit* Edit(CWINAPIDlg& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); }
    static QAbstractButton* Button(CWINAPIDlg& dialog, int id) {
        return qobject_cast<QAbstractButton*>(dialog.Control(id));
    }

    std::string image_;
    FakeDriver driver_;
    volume::testing::RecordingBoxes boxes_;
    testing::LogCapture log_;
};

// With A–C logical and X–Z mounted, W is the highest free letter, so the dialog proposes it. The
// steps then show that Mount stays disabled until the image, the mount point and every ticked key
// source have a value.
TEST_F(MountDialogTest, WithoutParametersTheHighestFreeLetterIsProposedAndMountWaitsForEveryInput) {
    driver_.mounted = Letters({'X', 'Y', 'Z'});
    // The Startup setting is on, so the start-up box can be seen to follow it.
    ASSERT_EQ(volume::SetStartup(true), 0u);
    const int result = RunDialog(nullptr, [&](CMount& dialog) {
        EXPECT_EQ(Edit(dialog, 3060)->text(), QStringLiteral("W:"));
        EXPECT_TRUE(Edit(dialog, 1082)->text().isEmpty());
        EXPECT_TRUE(Button(dialog, 1086)->isChecked()) << "start-up programs follow \"Startup\"";
        EXPECT_FALSE(Button(dialog, 1085)->isChecked());
        EXPECT_FALSE(Button(dialog, 1174)->isEnabled()) << "no token device is configured";
        QAbstractButton* mount = Button(dialog, 1080);
        EXPECT_FALSE(mount->isEnabled());

        // Naming an image that has nothing saved for it selects the password as the key source.
        Edit(dialog, 1082)->setText(QString::fromStdString(image_));
        EXPECT_TRUE(Button(dialog, 1149)->isChecked()) << "no key sources saved: the password";
        EXPECT_FALSE(mount->isEnabled()) << "no password typed";
        // Unticking the only key source disables Mount; the next click ticks it again.
        Button(dialog, 1149)->click();
        EXPECT_FALSE(mount->isEnabled()) << "no key source";
        Button(dialog, 1149)->click();
        Edit(dialog, 1150)->setText(QStringLiteral("password1"));
        EXPECT_TRUE(mount->isEnabled()) << "the image, the letter proposed and the password are all it needs";
        // Ticking the key file source while its path is empty disables Mount again until a path is
        // typed.
        Button(dialog, 1170)->click();
        EXPECT_FALSE(mount->isEnabled()) << "a key file chosen and not named";
        Edit(dialog, 1153)->setText(QStringLiteral("/keys/k.kcp"));
        EXPECT_TRUE(mount->isEnabled());
        // Clearing the mount point disables Mount even with every key given; V: then restores it.
        Edit(dialog, 3060)->clear();
        EXPECT_FALSE(mount->isEnabled()) << "no mount point";
        Edit(dialog, 3060)->setText(QStringLiteral("V:"));
        // The key file source is unticked again, leaving the password alone, which is enough.
        Button(dialog, 1170)->click();
        EXPECT_TRUE(mount->isEnabled());
        Screenshot(dialog.window(), "mount-109");
        // The cancel button ends the dialog without any mount, and both log lines checked below
        // are written.
        Button(dialog, 1081)->click();
    });
    EXPECT_EQ(result, kMountDialogCancelled);
    EXPECT_TRUE(driver_.mounts.empty());
    EXPECT_TRUE(log_.Contains("Mount dialog has initialized\n"));
    EXPECT_TRUE(log_.Contains("User canceled mount\n"));
}

// Only the dialog's opening under the new interface is tested here. The resources are loaded again
// after the switch so that the new look is in place when the window paints.
TEST_F(MountDialogTest, TheNewInterfacePaintsItsHeader) {
    SetUseNewInterface(true);
    ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
    EXPECT_EQ(RunDialog(nullptr,
                        [&](CMount& dialog) {
                            Screenshot(dialog.window(), "mount-109-new-interface");
                            // Closing through the window gives kMountDialogCancelled, as the
                            // cancel button does; calling Close() on the dialog gives
                            // kDialogFailed instead, as a later test shows.
                            dialog.window()->close();
                        }),
              kMountDialogCancelled)
        << "the close box cancels";
}

// The fake refuses the first mount as a wrong password and takes the second. So the first Mount
// click must keep the dialog open with its input, and the second must end it.
TEST_F(MountDialogTest, AMountThroughTheWidgetsEndsTheDialogAndAWrongPasswordKeepsTheInput) {
    // Only one status is queued, for the first mount; the later mount succeeds, as the two
    // recorded mounts below show.
    driver_.statuses = {volume::kDriveInvalidPassword};
    // The folder where the new disk's files are expected for Q:. It is created so that the
    // information box can name it and the folder can be opened.
    const fs::path files = root() / "media/cryvane/Q";
    fs::create_directories(files);
    boxes_.Answer(volume::kIdOk);   // the wrong password
    boxes_.Answer(volume::kIdYes);  // open the folder of the new disk
    volume::testing::UrlRecorder opened;
    // Counts runs of the callback; it must run exactly once, even though the dialog handles two
    // Mount clicks.
    int attempts = 0;
    std::optional<MountParams> mounted;
    const int result = RunDialog(
        nullptr,
        [&](CMount& dialog) {
            Edit(dialog, 1082)->setText(QString::fromStdString(image_));
            Edit(dialog, 3060)->setText(QStringLiteral("Q:"));
            EXPECT_TRUE(Button(dialog, 1149)->isChecked());
            Edit(dialog, 1150)->setText(QStringLiteral("wrong-one"));
            Button(dialog, 1080)->click();
            ++attempts;
            EXPECT_EQ(dialog.window()->result(), 0) << "a wrong password keeps the dialog open";
            ASSERT_EQ(boxes_.shown.size(), 1u);
            EXPECT_EQ(boxes_.shown[0].text, volume::ProgramTextMap().Get("STR_INVALID_PASS"));
            EXPECT_EQ(Edit(dialog, 1082)->text().toStdString(), image_);
            EXPECT_EQ(Edit(dialog, 3060)->text(), QStringLiteral("Q:"));
            EXPECT_EQ(Edit(dialog, 1150)->text(), QStringLiteral("wrong-one")) << "the input is kept";
            Edit(dialog, 1150)->setText(QStringLiteral("right-one"));
            // Ticking this box makes the second attempt read-only, and the returned parameters
            // report that.
            Button(dialog, 1085)->click();
            Button(dialog, 1080)->click();
        },
        &mounted);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(result, kMountDialogMounted);
    ASSERT_TRUE(mounted) << "the dialog tells what it mounted with";
    EXPECT_EQ(mounted->imagePath, image_);
    EXPECT_EQ(mounted->mountPoint, *LetterTarget('Q'));
    EXPECT_TRUE(mounted->readOnly) << "the box ticked in the dialog";
    EXPECT_TRUE(mounted->usePassword);
    EXPECT_FALSE(mounted->useToken || mounted->useKeyFile);
    // Both attempts reach the fake: the refused one and the accepted one at Q:.
    ASSERT_EQ(driver_.mounts.size(), 2u);
    EXPECT_EQ(driver_.mounts[1].target, *LetterTarget('Q'));
    // After a successful mount the letter is stored for the image as its character code.
    // ABrowsedImageBringsItsKeySourcesAndItsLetter shows a stored letter being proposed again.
    EXPECT_EQ(volume::GetDriveParameters(image_), uint32_t('Q'));
    // The user is told where the files are (offscreen no tray icon shows:
    // a box) and the folder opens on Yes.
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[1].icon, volume::BoxIcon::kInformation);
    // The folder is looked for on a line of its own inside the box text.
    EXPECT_NE(boxes_.shown[1].text.find("\n" + files.string() + "\n"), std::string::npos) << boxes_.shown[1].text;
    // The Yes answer opened exactly one URL: the new disk's folder as a local file URL.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(files.string()))});

    // The next time, the image's saved key sources are applied.
    const int again = RunDialog(nullptr, [&](CMount& dialog) {
        // With no params and no image named, the password source is ticked because nothing is
        // saved as the last key sources.
        EXPECT_TRUE(Button(dialog, 1149)->isChecked()) << "no image is named yet: the password, as nothing is saved";
        dialog.Close();
    });
    // Ending the dialog through Close() reports kDialogFailed, not kMountDialogCancelled.
    EXPECT_EQ(again, kDialogFailed);
    // Parameters with an image and Q: but no password do not let the mount go ahead without the
    // dialog. The dialog opens prefilled, and the password edit stays empty for the user.
    MountParams params;
    params.usePassword = true;
    params.imagePath = image_;
    params.mountPoint = *LetterTarget('Q');
    RunDialog(&params, [&](CMount& dialog) {
        EXPECT_EQ(Edit(dialog, 1082)->text().toStdString(), image_);
        EXPECT_EQ(Edit(dialog, 3060)->text(), QStringLiteral("Q:"));
        EXPECT_TRUE(Button(dialog, 1149)->isChecked());
        EXPECT_TRUE(Edit(dialog, 1150)->text().isEmpty());
        dialog.Close();
    });
    // Both lines were logged during this test. They show the mount point accepted, and the key
    // sources summed up as + and - flags.
    EXPECT_TRUE(log_.Contains("Mount info is vaild and = 'Q:' [14]\n"));
    EXPECT_TRUE(
        log_.Contains("Mount: drive: Q:, Image<" + image_ + ">, Password+, File-, ElKey-, KeyFile<>, Object<>\n"));
}

// A key file with its path, an image and a folder mount point form a complete set. Mount returns
// kMountDialogMounted without showing a window, and the fake receives the key file's 64 bytes as
// key material.
TEST_F(MountDialogTest, CompleteParametersWithoutAPasswordMountWithoutTheDialog) {
    const fs::path keyFile = root() / "keys/k.kcp";
    WriteFile(keyFile, std::string(64, 'k'));
    MountParams params;
    params.useKeyFile = true;
    params.keyFilePath = keyFile.string();
    params.imagePath = image_;
    // A letter of -1 marks a folder target. The colon inside the folder name does not make it a
    // letter target, as the equal targets below show.
    params.mountPoint = MountTarget{-1, (root() / "media/a:b").string()};
    CMount quick(driver_);
    EXPECT_EQ(quick.Mount(nullptr, &params), kMountDialogMounted);
    std::optional<MountParams> mounted = quick.MountedParams();
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->mountPoint, params.mountPoint);
    EXPECT_EQ(mounted->keyFilePath, keyFile.string());
    ASSERT_EQ(driver_.mounts.size(), 1u);
    EXPECT_EQ(driver_.mounts[0].target, params.mountPoint);
    EXPECT_EQ(driver_.mounts[0].key, std::vector<uint8_t>(64, 'k'));
    EXPECT_EQ(driver_.mounts[0].request.keyFile, keyFile.string());
    // The log writes a folder target in the drive field with a colon appended, the same as for a
    // letter.
    EXPECT_TRUE(log_.Contains("Mount: drive: " + params.mountPoint.folder + ":, Image<" + image_ +
                              ">, Password-, File+, ElKey-, KeyFile<" + keyFile.string() + ">, Object<>\n"));
    // No window was shown, and no box either.
    EXPECT_TRUE(boxes_.shown.empty()) << "nothing was asked of the user: only a tray icon would tell the folder";

    // A failed quick mount shows the dialog, silently and pre-filled.
    driver_.statuses = {15};
    // A failing status makes the quick mount fall back to the dialog, prefilled with the key file
    // and the folder. No error box appears before the dialog opens.
    const int result = RunDialog(
        &params,
        [&](CMount& dialog) {
            EXPECT_TRUE(boxes_.shown.empty());
            EXPECT_TRUE(Button(dialog, 1170)->isChecked());
            EXPECT_EQ(Edit(dialog, 1153)->text().toStdString(), keyFile.string());
            // A folder target shows in the mount point edit as the bare folder path.
            EXPECT_EQ(Edit(dialog, 3060)->text().toStdString(), params.mountPoint.folder);
            EXPECT_TRUE(Button(dialog, 1080)->isEnabled());
            Button(dialog, 1081)->click();
        },
        &mounted);
    EXPECT_EQ(result, kMountDialogCancelled);
    EXPECT_FALSE(mounted) << "a cancelled dialog mounted nothing";
}

// Checks the log line for the help button, and that the chooser opened from the mount dialog
// writes the chosen folder back into the mount point edit.
TEST_F(MountDialogTest, HelpIsAskedForAndTheChooserFillsTheMountPoint) {
    const fs::path folder = root() / "media/my:disk";
    fs::create_directories(folder);
    RunDialog(nullptr, [&](CMount& dialog) {
        Button(dialog, 1094)->click();
        // Queued before the chooser opens, so it runs inside the chooser's modal loop, where
        // activeModalWidget is the chooser.
        QTimer::singleShot(0, [&] {
            auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // If the chooser did not open, the active modal widget is the mount dialog itself,
            // which must not be driven as a chooser; the test then fails and closes the dialog.
            if (chooser == nullptr || chooser == dialog.window()) {
                ADD_FAILURE() << "the chooser is not shown";
                return dialog.Close();
            }
            // Inside the chooser, controls are found by object names that are their ids as text.
            // The first click switches to folder mode, the edit takes the folder, and "1" is OK.
            chooser->findChild<QAbstractButton*>(QStringLiteral("10932"))->click();
            chooser->findChild<QLineEdit*>(QStringLiteral("10841"))->setText(QString::fromStdString(folder.string()));
            chooser->findChild<QAbstractButton*>(QStringLiteral("1"))->click();
            return 0;
        });
        // Opens the chooser; the click returns only after the chooser has ended, so the edit can
        // be checked right after.
        Button(dialog, 1058)->click();
        EXPECT_EQ(Edit(dialog, 3060)->text().toStdString(), folder.string());
        dialog.Close();
    });
    EXPECT_TRUE(log_.Contains("User wants to see help on mounting\n"));
    EXPECT_TRUE(log_.Contains("Mount: Browse for mount point\n"));
}

// The image has a key file and the letter K saved for it, and the password is saved as the
// default. Browsing to an image applies its saved sources and letter; browsing to one with nothing
// saved falls back to the default sources.
TEST_F(MountDialogTest, ABrowsedImageBringsItsKeySourcesAndItsLetter) {
    const fs::path keyFile = root() / "keys/k.kcp";
    volume::KeyModeSetting saved;
    saved.Build(volume::kKeyModeKeyFile, nullptr, keyFile.c_str());
    ASSERT_EQ(saved.SaveForImage(image_), 0u);
    // Stored as a character code, the same form the earlier test reads back.
    ASSERT_EQ(volume::SetDriveParameters(image_, 'K'), 0u);
    const std::string other = (root() / "disks/b.grd").string();
    WriteFile(other, std::string(8192, 'b'));
    volume::KeyModeSetting last;
    last.Build(volume::kKeyModePassword, nullptr, nullptr);
    ASSERT_EQ(last.SaveAsDefault(), 0u);

    // Queues a callback that picks the file in the modal file dialog and accepts it through its
    // accept slot, then clicks the button that opens that dialog. The callback runs inside the
    // file dialog's own loop.
    const auto browse = [](CMount& dialog, const std::string& file) {
        QTimer::singleShot(0, [file] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(files, nullptr);
            files->selectFile(QString::fromStdString(file));
            QMetaObject::invokeMethod(files, "accept");
        });
        Button(dialog, 1083)->click();
    };
    RunDialog(nullptr, [&](CMount& dialog) {
        EXPECT_TRUE(Button(dialog, 1149)->isChecked()) << "the last key sources";
        browse(dialog, image_);
        EXPECT_EQ(Edit(dialog, 1082)->text().toStdString(), image_);
        EXPECT_TRUE(Button(dialog, 1170)->isChecked());
        EXPECT_FALSE(Button(dialog, 1149)->isChecked());
        EXPECT_EQ(Edit(dialog, 1153)->text().toStdString(), keyFile.string());
        EXPECT_EQ(Edit(dialog, 3060)->text(), QStringLiteral("K:"));
        EXPECT_TRUE(Button(dialog, 1080)->isEnabled());

        // An image without saved sources takes the last used ones; the mount point stays.
        browse(dialog, other);
        EXPECT_EQ(Edit(dialog, 1082)->text().toStdString(), other);
        EXPECT_TRUE(Button(dialog, 1149)->isChecked());
        EXPECT_FALSE(Button(dialog, 1170)->isChecked());
        // The mount point is not replaced when the newly browsed image has no saved letter.
        EXPECT_EQ(Edit(dialog, 3060)->text(), QStringLiteral("K:"));
        dialog.Close();
    });
}

// Drives the mount point chooser on its own. DoModal returns the id of the button that ended it, 1
// for OK and 2 for Cancel, and the checks below show the target is written only on OK.
class MountPointDialogTest : public MountDialogTest {
protected:
    // `folders` says whether a folder target may be chosen; when it is false, the folder mode
    // button is disabled.
    int Choose(MountTarget& target, bool folders, const std::function<void(CMountPointDialog&)>& act) {
        CMountPointDialog dialog(driver_);
        QTimer::singleShot(0, [&] { act(dialog); });
        return dialog.DoModal(nullptr, target, folders);
    }
    static QComboBox* List(CWINAPIDlg& dialog) { return qobject_cast<QComboBox*>(dialog.Control(11112)); }
};

// With D: and Z: mounted and A–C logical, the free letters run from E: to Y:, so the list starts
// at E: and ends at Y:. X: is preselected because it is the current target.
TEST_F(MountPointDialogTest, ListsTheFreeLettersAndChecksTheFolder) {
    driver_.mounted = Letters({'D', 'Z'});
    const fs::path file = root() / "media/file";
    WriteFile(file, "x");
    const fs::path folder = root() / "media/disk:2";
    fs::create_directories(folder);

    MountTarget target = *LetterTarget('X');
    EXPECT_EQ(Choose(target, true,
                     [&](CMountPointDialog& dialog) {
                         QComboBox* list = List(dialog);
                         EXPECT_EQ(list->itemText(0), QStringLiteral("E:"));
                         EXPECT_EQ(list->itemText(list->count() - 1), QStringLiteral("Y:"));
                         EXPECT_EQ(list->currentText(), QStringLiteral("X:"));
                         EXPECT_FALSE(dialog.Control(10841)->isEnabled()) << "letter mode";
                         Button(dialog, 10932)->click();
                         EXPECT_TRUE(dialog.Control(10841)->isEnabled());
                         // In folder mode OK needs a non-empty folder edit.
                         EXPECT_FALSE(Button(dialog, 1)->isEnabled()) << "an empty folder edit";
                         Edit(dialog, 10841)->setText(QString::fromStdString(file.string()));
                         EXPECT_TRUE(Button(dialog, 1)->isEnabled());
                         Screenshot(dialog.window(), "mount-point-381");
                         // The path names a file, not a folder, so OK shows the invalid-path box,
                         // and the chooser stays open.
                         Button(dialog, 1)->click();
                         ASSERT_EQ(boxes_.shown.size(), 1u);
                         EXPECT_EQ(boxes_.shown[0].text, "Entered path name is not valid");
                         EXPECT_NE(dialog.window(), nullptr) << "the chooser stays";
                         Edit(dialog, 10841)->setText(QString::fromStdString(folder.string()));
                         Button(dialog, 1)->click();
                     }),
              1);
    // A folder target comes back with letter -1.
    EXPECT_EQ(target, (MountTarget{-1, folder.string()}));

    // A folder shows folder mode; Cancel changes nothing; folders not allowed
    // keep the letter list.
    EXPECT_EQ(Choose(target, true,
                     [&](CMountPointDialog& dialog) {
                         // Opening with a folder target starts in folder mode with the folder
                         // filled in, while the list preselects the highest free letter, Y:.
                         EXPECT_EQ(Edit(dialog, 10841)->text().toStdString(), folder.string());
                         EXPECT_EQ(List(dialog)->currentText(), QStringLiteral("Y:")) << "the highest free letter";
                         Button(dialog, 2)->click();
                     }),
              2);
    EXPECT_EQ(target, (MountTarget{-1, folder.string()}));
    // With folders not allowed, folder mode cannot be reached even though the current target is a
    // folder; picking the first list item, E:, replaces it.
    EXPECT_EQ(Choose(target, false,
                     [&](CMountPointDialog& dialog) {
                         EXPECT_FALSE(Button(dialog, 10932)->isEnabled());
                         EXPECT_FALSE(dialog.Control(10841)->isEnabled());
                         List(dialog)->setCurrentIndex(0);
                         Button(dialog, 1)->click();
                     }),
              1);
    EXPECT_EQ(target, *LetterTarget('E'));
}

// Every letter is taken, so the list is empty and OK leaves the chooser open. Only Cancel ends it,
// and the target is kept.
TEST_F(MountPointDialogTest, WithoutAFreeLetterOkDoesNothing) {
    // Under the rule of Letters this sets bits 3 to 25, D through Z; with A–C logical, no letter
    // is left free.
    driver_.mounted = 0x03FFFFF8;  // D: to Z:
    MountTarget target = *LetterTarget('Z');
    EXPECT_EQ(Choose(target, true,
                     [&](CMountPointDialog& dialog) {
                         EXPECT_EQ(List(dialog)->count(), 0);
                         Button(dialog, 1)->click();
                         EXPECT_NE(dialog.window(), nullptr);
                         Button(dialog, 2)->click();
                     }),
              2);
    EXPECT_EQ(target, *LetterTarget('Z'));
}

// The start page gets two callbacks, one for mounting and one for creating. The mount callback
// receives a non-null parent and the create callback an empty folder.
TEST_F(MountDialogTest, TheStartPageOffersMountingAndCreating) {
    std::vector<std::string> asked;
    CMountCreatePage page(
        {[&](QWidget* parent) { asked.push_back(parent != nullptr ? "mount" : "mount without parent"); },
         [&](QWidget*, const std::string& folder) { asked.push_back("create <" + folder + ">"); }});
    // form() holds the page's controls, which are found by id through ControlById.
    ASSERT_NE(page.form(), nullptr);
    auto* mount = qobject_cast<QAbstractButton*>(dialogs::ControlById(page.form(), 1050));
    auto* create = qobject_cast<QAbstractButton*>(dialogs::ControlById(page.form(), 1051));
    ASSERT_NE(mount, nullptr);
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(mount->isEnabled());
    EXPECT_TRUE(create->isEnabled());
    mount->click();
    create->click();
    EXPECT_EQ(asked, (std::vector<std::string>{"mount", "create <>"}));
    // Sized to its hint before the grab, so that the screenshot shows the laid-out page.
    page.resize(page.sizeHint());
    Screenshot(&page, "mount-create-106");
    EXPECT_TRUE(log_.Contains("CMountCreatePage::CMountCreatepage\n"));
    EXPECT_TRUE(log_.Contains("MountCreatePage: user wants to mount a volume\n"));
    EXPECT_TRUE(log_.Contains("MountCreatePage: user wants to create another volume\n"));
}

}  // namespace
}  // namespace cv::hub

/*
 * Tests for the widget helpers: message boxes, the tray icon, opening help pages and disk folders
 * on the desktop, and the image file dialog. Each test runs on the SettingsTest fixture, which
 * supplies a scratch root(), WriteFile/ReadFile and stored options. Recorder objects (UrlRecorder,
 * RecordingBoxes, NoDesktopOpener) stand in for the desktop and the box presenter while they are
 * in scope, so the tests check what would have been opened or shown. Tests that need real English
 * sentences load Interface.hib into ProgramTextMap and clear it afterwards, so other tests see raw
 * keys such as STR_FOLDER_MISSING. Any interaction with a modal dialog is scheduled through
 * WhenModalShows before the call that blocks on it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/qt_application.h"
#include "widgets/file_dialogs.h"
#include "widgets/folder_opener.h"
#include "widgets/help_viewer.h"
#include "widgets/resource_icons.h"
#include "widgets/tray_icon.h"
#include "tests/support/url_recorder.h"
#include "widgets/widget_boxes.h"
#include "volume/helpers/program_context.h"
#include "tests/support/no_desktop_opener.h"
#include "tests/support/recording_boxes.h"
#include "volume/settings/settings_store.h"
#include "tests/support/settings_fixture.h"
#include "client/shell/shell_traces.h"
#include "tests/support/build_paths.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::SettingsTest;

// Runs act on the modal dialog of type T as soon as the event loop shows it.
template <typename T>
void WhenModalShows(std::function<void(T*)> act) {
    // A zero-delay timer runs only when an event loop turns, and the modal dialog's own loop is
    // what turns it, so this must be scheduled before the blocking call. If no modal is up,
    // ASSERT_NE returns from the lambda alone and act is skipped.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

// Installs a WidgetBoxPresenter for the length of each test, so ShowBox and ShowErrorMessage build
// real QMessageBox dialogs.
class WidgetBoxesTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // SetBoxPresenter hands back the presenter it replaced. It is kept here so TearDown can
        // put it back before the settings fixture is torn down, which is the reverse of the setup
        // order.
        previous_ = SetBoxPresenter(&presenter_);
    }
    void TearDown() override {
        SetBoxPresenter(previous_);
        SettingsTest::TearDown();
    }
    WidgetBoxPresenter presenter_;
    BoxPresenter* previous_ = nullptr;
};

TEST_F(WidgetBoxesTest, BoxesAreModalToTheProgramAndOwnedByTheActiveWindow) {
    // The window must be shown and made active, because the box is expected to take the active
    // window as its parent.
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    BoxRequest seen;
    WhenModalShows<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Cryvane"));
        EXPECT_EQ(box->text(), QStringLiteral("Dismount all disks?"));
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box->parentWidget(), &window);
        box->button(QMessageBox::Yes)->click();
    });
    // ShowBox blocks in the box's modal loop until the queued lambda clicks Yes, and the Yes click
    // comes back as kIdYes.
    EXPECT_EQ(ShowBox({"Dismount all disks?", "Cryvane", BoxIcon::kQuestion, BoxButtons::kYesNo}), kIdYes);

    WhenModalShows<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    // An error message shows a Critical box with an Ok button. Clicking Ok is what lets this call
    // return.
    ShowErrorMessage("The image could not be mounted.");
}

// A worker's box is shown by the GUI thread later; the worker never waits.
TEST_F(WidgetBoxesTest, AWorkersBoxIsQueuedWithoutWaiting) {
    int answer = 0;
    // Called off the GUI thread, ShowBox returns kIdCancel at once instead of an answer from the
    // user.
    std::thread worker([&] { answer = ShowBox({"Go on?", "Cryvane", BoxIcon::kQuestion, BoxButtons::kOkCancel}); });
    worker.join();  // would never return if the worker waited for the GUI thread
    EXPECT_EQ(answer, kIdCancel);
    QString shown;
    WhenModalShows<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    // Running pending events shows the box that the worker queued. Its modal loop then fires the
    // timer set just above, which captures the text and clicks Ok.
    QApplication::processEvents();
    EXPECT_EQ(shown, QStringLiteral("Go on?"));
}

class WidgetHelpersTest : public SettingsTest {};

TEST_F(WidgetHelpersTest, TrayIconOnlyWhereThereIsATrayAndTheOptionAllowsIt) {
    // The tray icon id resolves to a real icon, while id 5 gives a null QIcon.
    EXPECT_FALSE(ResourceIcon(kTrayIconId).isNull());
    EXPECT_TRUE(ResourceIcon(5).isNull());
    // With the stored options untouched, UpdateTrayIcon(0) succeeds exactly where the platform has
    // a tray.
    EXPECT_EQ(UpdateTrayIcon(0), QSystemTrayIcon::isSystemTrayAvailable());
    // Once the machine option TrayIcon is 1, neither argument produces an icon, and no
    // ProgramTrayIcon exists.
    StoreMachine("TrayIcon", 1);
    EXPECT_FALSE(UpdateTrayIcon(0));
    EXPECT_EQ(ProgramTrayIcon(), nullptr);
    EXPECT_FALSE(UpdateTrayIcon(1));
}

TEST_F(WidgetHelpersTest, HelpOpensThePageOfTheTopic) {
    const fs::path help = root() / "Help";
    WriteFile(help / "index.html", "contents");
    WriteFile(help / "4.2.html", "topic");
    testing::UrlRecorder opened;
    testing::RecordingBoxes boxes;
    // Topic 0 opens the named page. With 11 as the last argument, index.html is opened instead, as
    // the second recorded URL shows.
    EXPECT_TRUE(ShowHtmlHelp(nullptr, help.string(), "4.2.html", 0));
    EXPECT_TRUE(ShowHtmlHelp(nullptr, help.string(), "4.2.html", 11));
    EXPECT_TRUE(boxes.shown.empty());
    ProgramTextMap().Clear();
    // The language file is loaded so the missing-page box carries the English sentence and not its
    // key. It is cleared again right after.
    ASSERT_EQ(ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
    EXPECT_FALSE(ShowHtmlHelp(nullptr, help.string(), "5.1.html", 0));  // no such page
    ProgramTextMap().Clear();
    ASSERT_EQ(boxes.shown.size(), 1u) << "a missing page is told";
    EXPECT_EQ(boxes.shown[0].text, "The help page " + (help / "5.1.html").string() + " is not installed.");
    EXPECT_EQ(boxes.shown[0].icon, BoxIcon::kError);
    // Only the two pages that exist reach the desktop. The missing 5.1.html is reported in a box
    // and never opened.
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((help / "4.2.html").string())));
    EXPECT_EQ(opened.urls[1], QUrl::fromLocalFile(QString::fromStdString((help / "index.html").string())));
}

// A disk's folder opens in the desktop's file manager; a missing one is
// told and nothing is handed to the desktop.
TEST_F(WidgetHelpersTest, AFolderOpensInTheFileManagerAndAMissingOneNot) {
    const fs::path disk = root() / "media/cryvane/Z";
    fs::create_directories(disk);
    testing::UrlRecorder opened;
    testing::RecordingBoxes boxes;
    EXPECT_TRUE(OpenFolder(disk.string()));
    // A folder that does not exist and an empty path both fail. Each one reports
    // STR_FOLDER_MISSING, which is shown as the raw key because no language file is loaded.
    EXPECT_FALSE(OpenFolder((root() / "media/cryvane/Y").string()));
    EXPECT_FALSE(OpenFolder(""));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(disk.string())));
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"STR_FOLDER_MISSING", "STR_FOLDER_MISSING"}));
}

// Where nothing on the desktop opens a folder or a page, the user is told
// why in a box naming it; a folder that is not there is told too.
TEST_F(WidgetHelpersTest, WhatNothingOpensIsToldInABox) {
    const fs::path disk = root() / "media/cryvane/Z";
    const fs::path help = root() / "Help";
    fs::create_directories(disk);
    WriteFile(help / "4.2.html", "topic");
    ProgramTextMap().Clear();
    ASSERT_EQ(ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
    testing::RecordingBoxes boxes;
    {
        testing::NoDesktopOpener nothing;
        EXPECT_FALSE(OpenFolder(disk.string()));
        EXPECT_FALSE(OpenFolder((root() / "media/cryvane/Y").string()));
        EXPECT_FALSE(ShowHtmlHelp(nullptr, help.string(), "4.2.html", 0));
    }
    ProgramTextMap().Clear();
    const std::vector<std::string> told = {
        "The folder " + disk.string() + " could not be opened: no file manager was found to show it.",
        "The folder " + (root() / "media/cryvane/Y").string() + " is not there (any more).",
        "The help page " + (help / "4.2.html").string() + " could not be opened: no web browser was found to show it.",
    };
    EXPECT_EQ(boxes.Texts(), told);
    // Every one of these failures is shown with the error icon.
    for (const BoxRequest& box : boxes.shown) EXPECT_EQ(box.icon, BoxIcon::kError);
}

TEST_F(WidgetHelpersTest, ImageBrowseStartsAmongTheImageLinks) {
    ProgramTextMap().Clear();
    // Without a language file the filter comes back as its key. By default the dialog starts in
    // the app data folder.
    OpenFileRequest request = ImageBrowseRequest(nullptr);
    EXPECT_EQ(request.folder.toStdString(), GetAppDataFolder());
    EXPECT_EQ(request.filter, QStringLiteral("STR_WA_FILTER_STRING"));  // the key: no language file loaded
    EXPECT_TRUE(request.mustExist);
    // A return of 0 is taken as success. After that, the request carries no start folder.
    ASSERT_EQ(SetDontCreateImageLinks(1), 0u);
    EXPECT_TRUE(ImageBrowseRequest(nullptr).folder.isEmpty());

    // A two-part filter joined by ";;" checks that ConfigureFileDialog splits it into separate
    // name filters.
    request.filter = QStringLiteral("Images (*.grd *.lnk);;All files (*)");
    QFileDialog dialog;
    ConfigureFileDialog(dialog, request);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.nameFilters(),
              QStringList({QStringLiteral("Images (*.grd *.lnk)"), QStringLiteral("All files (*)")}));
}

// Choosing an image link gives the image; the names of images are wiped from
// the history once the dialog has stored its own.
TEST_F(WidgetHelpersTest, ChosenLinksGiveTheirImageAndLeaveNoHistory) {
    const fs::path image = root() / "disks/secret.grd";
    WriteFile(image, "image");
    // The link must exist before browsing, because the dialog selects secret.lnk rather than the
    // image itself.
    ASSERT_TRUE(CreateImageLink(image.string()));
    ASSERT_EQ(SetDontSaveBrowseHistory(1), 0u);
    const fs::path recent = root() / "data/recently-used.xbel";
    // The recent-files list is seeded with an entry naming the image, so the wipe after browsing
    // can be seen.
    WriteFile(recent, "<xbel version=\"1.0\"><bookmark href=\"file://" + image.string() + "\"/></xbel>");

    QLineEdit edit;
    WhenModalShows<QFileDialog>([](QFileDialog* dialog) {
        dialog->selectFile(QStringLiteral("secret.lnk"));
        // selectFile only selects the file, so accept is invoked to close the dialog as if the
        // user had confirmed.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    BrowseForImage(nullptr, &edit);
    EXPECT_EQ(edit.text().toStdString(), image.string());
    EXPECT_EQ(ReadFile(recent).find("secret"), std::string::npos);
    // The stock file dialog keeps its history under the QtProject settings. None of those entries
    // may name a .grd image.
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    for (const QString& entry : qt.value(QStringLiteral("FileDialog/history")).toStringList()) {
        EXPECT_FALSE(entry.endsWith(QStringLiteral(".grd"))) << entry.toStdString();
    }
}

}  // namespace
}  // namespace cv::volume

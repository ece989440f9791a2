/*
 * Tests the real main window and the panel wiring inside a Qt application, with fake drives and
 * operations and the shipped language texts, so menus and boxes show their English texts. Make
 * builds and creates the window; readiness and the start-up actions come later from the event
 * loop, so tests spin it until the window reports ready. Boxes are recorded and answered by
 * RecordingBoxes, and the shown windows are saved as screenshots under the test binary directory.
 * Several tests reach the window's messaging from another thread or a timer to see how modal
 * dialogs and posted work interleave.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "cvhub/backup/backup_wizard.h"
#include "cvhub/backup/header_backup_request.h"
#include "cvhub/backup/wizard_page.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/control_panel_window.h"
#include "cvhub/mainwnd/desktop_hot_keys.h"
#include "cvhub/mainwnd/main_window.h"
#include "cvhub/mainwnd/main_window_actions.h"
#include "cvhub/mainwnd/panel_wiring.h"
#include "cvhub/mount/mount_create_page.h"
#include "cvhub/panel/panel_commands.h"
#include "cvhub/mainwnd/safe_removal_dialog.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/operations/create_image_operation.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/startup/hub_messages.h"
#include "cvhub/startup/startup_steps.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/log_capture.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "platform/sync/named_objects.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// The directory is made on each call; the name fills %1 of the file's path.
void Screenshot(QWidget* window, const char* name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(
        QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(QLatin1String(name)));
}

using testing::SpinUntil;

class MainWindowTest : public volume::testing::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Texts are loaded fresh for each test and cleared in TearDown, so no test sees another's
        // text map.
        ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
        volume::ProgramTextMap().Clear();
        volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str());
        volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str());
        SetUseNewInterface(true);
        // One event per test, unsignalled until the window's start-up actions are done.
        ready_ = sync::CreateEvent("", true, false);
    }
    void TearDown() override {
        // The window goes first, so it is destroyed while the texts and the interface flag it was
        // made with are still in place.
        window_.reset();
        volume::ProgramTextMap().Clear();
        SetUseNewInterface(false);
        SettingsTest::TearDown();
    }
    void Make(const std::string& commandLine = {}) {
        // The window shares the fake drives, so tests can mount and read calls through drives_
        // while it runs.
        window_ = std::make_unique<CMainWindow>(ready_, drives_, operations_, commandLine, cv::testing::DistDir());
        ASSERT_TRUE(window_->Create());
    }

    std::shared_ptr<sync::NamedEvent> ready_;
    std::shared_ptr<testing::FakeDrives> drives_ = std::make_shared<testing::FakeDrives>();
    testing::FakeOperations operations_;
    std::unique_ptr<CMainWindow> window_;
};

// The menu as texts with "(grey)" for disabled items.
std::vector<std::string> MenuTexts(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            texts.push_back("-");
        } else {
            texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (grey)"));
        }
    }
    return texts;
}

TEST_F(MainWindowTest, TrayMenuShowsTheDisksAndReadinessComesWithTheStartActions) {
    testing::LogCapture log;
    drives_->Mount('K' - 'C', "K:");
    operations_.canMount = false;
    // canMount is false, so the tray's mount item is greyed.
    Make("/home/ann/a.grd");
    EXPECT_FALSE(window_->ready()) << "nothing reacts before the start-up actions";
    EXPECT_EQ(ready_->Wait(0), sync::kWaitTimeout);
    const QMenu* menu = window_->trayMenu();
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Control panel", "-", "Mount an image... (grey)", "Dismount",
                                                         "Open the folder of", "-",
                                                         "Remove the electronic key safely (grey)", "-", "Quit"}));
    EXPECT_EQ(menu->defaultAction()->text().toStdString(), "Control panel");
    // The Dismount submenu lists "Dismount all", a separator, then one item per mounted disk.
    EXPECT_EQ(MenuTexts(menu->actions()[3]->menu()), (std::vector<std::string>{"Dismount all", "-", "K:"}));
    // The letter is a name: the menu says where the files are.
    const std::string folder = (root() / "media/cryvane/K").string();
    EXPECT_EQ(MenuTexts(menu->actions()[4]->menu()), (std::vector<std::string>{"K: \u2014 " + folder}));
    // The popups are only for the screenshots and are hidden again before the event loop is spun.
    window_->trayMenu()->popup({0, 0});
    menu->actions()[4]->menu()->popup({window_->trayMenu()->width(), 0});
    Screenshot(window_->trayMenu(), "tray-menu");
    Screenshot(menu->actions()[4]->menu(), "tray-menu-open");
    menu->actions()[4]->menu()->hide();
    window_->trayMenu()->hide();

    // Readiness needs the posted start-up actions, which run only as the loop spins.
    ASSERT_TRUE(SpinUntil([&] { return window_->ready(); }));
    EXPECT_EQ(ready_->Wait(0), sync::kWaitObject0);
    EXPECT_EQ(operations_.asked.front(), "mount /home/ann/a.grd");
    EXPECT_TRUE(log.Contains("StartActions"));
    // Offscreen there is no tray: the control panel shows instead.
    EXPECT_TRUE(window_->controlPanel()->isVisible());
    Screenshot(window_->controlPanel(), "control-panel-305");

    // Choosing the letter dismounts it; the menu follows.
    menu->actions()[3]->menu()->actions()[2]->trigger();
    EXPECT_EQ(drives_->Calls(), (std::vector<std::string>{"question 8 normal"}));
    // The menu does not follow on its own; once rebuilt, with K: gone, nothing is left to dismount
    // or open.
    window_->RebuildTrayMenu();
    EXPECT_EQ(MenuTexts(window_->trayMenu()->actions()[3]->menu()),
              (std::vector<std::string>{"Dismount all (grey)", "-"}));
    EXPECT_EQ(MenuTexts(window_->trayMenu()).at(4), "Open the folder of (grey)");
}

// Without a tray nothing would bring a hidden panel back: File > Close,
// Escape and the close box minimise it, and "Show" (a second start, the hot
// key) brings it back.
TEST_F(MainWindowTest, WithoutATrayClosingThePanelMinimisesIt) {
    testing::LogCapture log;
    Make();
    ASSERT_TRUE(SpinUntil([&] { return window_->ready(); }));
    ControlPanelWindow* panel = window_->controlPanel();
    ASSERT_TRUE(panel->isVisible()) << "offscreen there is no tray: the panel shows at start";
    // Each closing is tried in turn on the same panel, which is shown again after each one.
    const std::vector<std::pair<const char*, std::function<void()>>> closings = {
        {"File > Close", [&] { panel->OnCommand(29, nullptr); }},
        {"Escape", [&] { panel->OnCommand(2, nullptr); }},
        {"the close box", [&] { panel->close(); }},
    };
    for (const auto& [what, close] : closings) {
        close();
        EXPECT_TRUE(panel->isVisible()) << what;
        EXPECT_TRUE(panel->isMinimized()) << what;
        window_->actions().OnCommand(kCommandShow);
        EXPECT_TRUE(panel->isVisible()) << what;
        EXPECT_FALSE(panel->isMinimized()) << what;
    }
    EXPECT_EQ(log.Count("No tray icon to bring the control panel back: it is minimised"), 3u);
}

// Stands in for the drive facade: the new disk is mounted at Z: at once.
class InstantCreator : public ImageCreator {
public:
    // Reports success at once with the new disk at Z:, without any progress.
    int Create(const volume::ImageCreateRequest&, const volume::KeyMaterial&, const volume::ImageProgress&,
               std::string& mountPoint, uint32_t&) override {
        mountPoint = "Z:";
        return 0;
    }
    void PrepareNewDisk(const std::string&) override {}
};

// What the backup wizard showed when it opened, if it did; it is then closed.
struct OpenedWizard {
    bool seen = false;
    int page = -1;
    bool back = true;
    std::string disk;
};

TEST_F(MainWindowTest, YesAfterACreationOpensTheBackupWizardAtItsDestinationForTheNewDiskNoOpensNothing) {
    // Z: is mounted beforehand so the backup wizard's source list can name it.
    drives_->Mount(23, "Z:");
    Make();
    // No runs first, then Yes, on the same window.
    for (const int answer : {volume::kIdNo, volume::kIdYes}) {
        SCOPED_TRACE(answer == volume::kIdYes ? "Yes" : "No");
        volume::testing::RecordingBoxes boxes;
        boxes.Answer(answer);
        testing::LogCapture log;
        OpenedWizard wizard;
        QTimer watch;
        // Polls every 5 ms for the active modal widget; when it is the backup wizard it records
        // the page, the Back button and the source disk, then rejects it so the modal loop
        // returns.
        QObject::connect(&watch, &QTimer::timeout, [&wizard] {
            auto* shown = dynamic_cast<HeaderBackupWizard*>(QApplication::activeModalWidget());
            if (shown == nullptr) return;
            wizard.seen = true;
            wizard.page = shown->currentId();
            wizard.back =
                shown->button(QWizard::BackButton)->isVisible() && shown->button(QWizard::BackButton)->isEnabled();
            const auto* source = static_cast<HeaderWizardPage*>(shown->page(HeaderBackupWizard::kSource));
            wizard.disk = source->Control<QComboBox>(1141)->currentText().toStdString();
            Screenshot(shown, "backup-after-creation");
            shown->reject();
        });
        watch.start(5);

        char password[volume::kRequestPasswordSize] = "long enough password";
        volume::ImageCreateRequest request;
        request.path = (root() / "home" / "new.grd").string();
        request.password = password;
        request.passwordLength = uint32_t(std::strlen(password));
        InstantCreator creator;
        // The creation hands its backup request to the window, which posts it.
        ASSERT_TRUE(CreateImageFromRequest(nullptr, request, creator, [this](std::unique_ptr<HeaderBackupRequest> r) {
            window_->PostHeaderBackup(std::move(r));
        }));
        ASSERT_EQ(boxes.shown.size(), 1u) << "the question after the creation";
        // Whatever the creation posted is handled before this.
        bool drained = false;
        // Anything the creation posted runs before this marker, so the wizard has opened and
        // closed once it is set.
        window_->Post([&drained] { drained = true; });
        ASSERT_TRUE(SpinUntil([&] { return drained; }));

        EXPECT_EQ(wizard.seen, answer == volume::kIdYes);
        EXPECT_EQ(log.Contains("Control Dialog: User wants to backup header for an image"), answer == volume::kIdYes);
        if (answer == volume::kIdYes) {
            EXPECT_EQ(wizard.page, HeaderBackupWizard::kDestination);
            EXPECT_FALSE(wizard.back) << "the source is settled";
            EXPECT_EQ(wizard.disk, "Z:");
        }
    }
}

// The image of a disk of the user is deleted: a box names it, and the disk
// stays where the machine does not ask for its dismount.
TEST_F(MainWindowTest, AGoneImageIsToldInABoxNamingIt) {
    const fs::path image = root() / "home" / "gone.grd";
    fs::create_directories(image.parent_path());
    std::ofstream(image) << "x";
    // The disk is mounted with its image path so the watcher has a file to watch.
    drives_->Mount(10, "M:", image.string());
    Make();
    volume::testing::RecordingBoxes boxes;
    // false: the watcher only tells, and the later check shows no drive call was made.
    window_->StartImageWatcher(false);
    fs::remove(image);
    // The watcher notices the removal asynchronously, so the loop is spun until a box appears.
    ASSERT_TRUE(SpinUntil([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(volume::ProgramTextMap().Get("STR_IMAGE_LOST")) +
                                                      "\n" + image.string()});
    EXPECT_NE(boxes.Texts().front().find("no longer where it was"), std::string::npos);
    EXPECT_TRUE(drives_->Calls().empty());
}

TEST_F(MainWindowTest, OtherProcessesOfTheUserReachItThroughItsSocket) {
    drives_->Mount('K' - 'C', "K:");
    Make();
    ASSERT_TRUE(SpinUntil([&] { return window_->ready(); }));
    // Each request is sent from another thread while SpinUntil keeps the window's loop running to
    // answer it; 99 marks a send that failed or took longer than 10 s.
    auto ask = [](HubMessageRecord request) {
        return std::async(std::launch::async, [request] {
            HubMessageRecord reply{};
            return SendHubMessage(request, &reply, 10000) ? reply.lParam : 99u;
        });
    };
    auto mounted = ask({WM_QUERY_DRIVE_MOUNTED, 'K' - 'A', 0});
    ASSERT_TRUE(SpinUntil([&] { return mounted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(mounted.get(), 1u);
    // Close request 2 with a letter mounted answers 1 and the program stays ready.
    auto close = ask({kControlRequestMessage, 0, 2});
    ASSERT_TRUE(SpinUntil([&] { return close.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(close.get(), 1u) << "a letter is mounted: it stays";
    EXPECT_TRUE(window_->ready());
}

TEST_F(MainWindowTest, HotKeysWithoutAnX11DisplayAreNotAvailable) {
    // The callback is never reached: with no display every registration reports
    // kHotKeyNotAvailable.
    const auto hotKeys = CreateDesktopHotKeys([](int) {});
    EXPECT_EQ(hotKeys->Register(1, 0x00030044), kHotKeyNotAvailable);
}

TEST_F(MainWindowTest, SafeRemovalDialogClosesOnceTheKeyIsGone) {
    SafeRemovalDialog dialog;
    SetSafeRemovalFlag(true);
    // A zero single-shot runs once DoModal's loop has started; clearing the flag lets the next
    // timer tick end the dialog with 1.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(dialog.window()->windowTitle(), QStringLiteral("Remove the electronic key"));
        Screenshot(dialog.window(), "safe-removal-2628");
        SetSafeRemovalFlag(false);  // the watcher saw the key go
    });
    EXPECT_EQ(dialog.DoModal(SafeRemovalDialog::kTemplate, nullptr), 1);

    SafeRemovalDialog cancelled;
    SetSafeRemovalFlag(true);
    // Closing the window is the system close, which ends the dialog with 2.
    QTimer::singleShot(0, [&] { cancelled.window()->close(); });
    EXPECT_EQ(cancelled.DoModal(SafeRemovalDialog::kTemplate, nullptr), 2);
    // The flag is global, so it is cleared before the next test.
    SetSafeRemovalFlag(false);
}

TEST_F(MainWindowTest, ThePanelLogsItsMakingAndItsSafeRemovalReachesTheUserLog) {
    testing::LogCapture log;
    testing::LogCapture userLog(UserLogger());
    Make();
    for (const char* line :
         {"Constructing CControlDialog...\n", "CControlDialog constructed\n", "Initting control dialog...\n"}) {
        EXPECT_EQ(log.Count(line), 1u) << line;
    }
    // The panel's safe-detach command, as the log lines checked next show.
    window_->controlPanel()->OnCommand(40006, nullptr);
    EXPECT_TRUE(log.Contains("Control Dialog: User wants to safely detach electronic token\n"));
    EXPECT_TRUE(userLog.Contains("Safely detaching electronic key\n"));
    EXPECT_TRUE(log.Contains("Token is not connected")) << "the main window's safe removal ran";
}

TEST_F(MainWindowTest, ThePanelOffersTheImageReencryptionAndItsCommandOpensIt) {
    testing::FakeHotKeys hotKeys;
    testing::FakeHost host;
    MainWindowActions actions(*drives_, operations_, hotKeys, host);
    // owner returns null, so any dialog these services open has no parent window.
    const PanelServices services = MakePanelServices(*drives_, operations_, actions, [] { return nullptr; });
    bool listed = false;
    for (const PanelMenu& menu : BuildPanelMenu(services.menuState())) {
        for (const PanelMenuItem& item : menu.items) {
            // 149 is the item whose command the checks further down show opening the recrypt
            // dialog.
            if (item.id != 149) continue;
            listed = true;
            EXPECT_FALSE(item.greyed);
        }
    }
    EXPECT_TRUE(listed);

    testing::LogCapture log;
    Make();
    window_->controlPanel()->OnCommand(149, nullptr);
    EXPECT_TRUE(log.Contains("Control Dialog: User wants to recrypt a volume\n"));
    ASSERT_FALSE(operations_.asked.empty());
    EXPECT_EQ(operations_.asked.back(), "recrypt dialog");
}

TEST_F(MainWindowTest, TheProgramsPanelOffersShrinkAndTheOldInterfacesStartPage) {
    // The wiring itself: shrinking asks first, a partition never shrinks.
    testing::FakeHotKeys hotKeys;
    testing::FakeHost host;
    MainWindowActions actions(*drives_, operations_, hotKeys, host);
    const PanelServices services = MakePanelServices(*drives_, operations_, actions, [] { return nullptr; });
    ASSERT_TRUE(services.shrink && services.canShrink && services.makeStartPage);
    PanelDisk partition;
    partition.slot = 8;
    // The path starts with the volume prefix, so the wiring marks it a partition and refuses to
    // shrink it.
    partition.imagePath = "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
    EXPECT_FALSE(services.canShrink(partition));
    EXPECT_TRUE(IsAvailable(services.menuState(), PanelAction::kPartitions)) << "the partition dialog";
    {
        // Only the question is shown; answered No, nothing is shrunk.
        volume::testing::RecordingBoxes boxes;  // answers No
        services.shrink(8);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text.rfind("The disk is dismounted to give its free space back", 0), 0u)
            << boxes.shown[0].text;
    }

    // The new interface's tree menu offers it.
    Make();
    ControlPanelView* view = window_->controlPanel()->view();
    ASSERT_NE(view, nullptr);
    const QList<QAction*> offered = view->ContextMenu(8)->actions();
    const auto shrink =
        std::find_if(offered.begin(), offered.end(), [](const QAction* action) { return action->text() == "Shrink"; });
    ASSERT_NE(shrink, offered.end());
    EXPECT_TRUE((*shrink)->isEnabled());
    // The window is destroyed before the interface flag changes, so the next Make builds the old
    // interface.
    window_.reset();

    // The old interface's first tab is the start page, and its buttons reach the operations.
    SetUseNewInterface(false);
    Make();
    ControlPanelSheet* sheet = window_->controlPanel()->sheet();
    ASSERT_NE(sheet, nullptr);
    auto* start = dynamic_cast<CMountCreatePage*>(sheet->tabs()->widget(0));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(start->form(), nullptr);
    EXPECT_EQ(sheet->tabs()->tabText(0), start->windowTitle());
    // Clicking the start page's two buttons should add the mount dialog and then the create wizard
    // to the operations' record.
    for (const int button : {1050, 1051}) {
        auto* control = qobject_cast<QAbstractButton*>(dialogs::ControlById(start->form(), button));
        ASSERT_NE(control, nullptr) << button;
        control->click();
    }
    // Only the last two records are compared; the create wizard is asked for with an empty folder,
    // hence "create " with its space.
    EXPECT_EQ(std::vector<std::string>(operations_.asked.end() - 2, operations_.asked.end()),
              (std::vector<std::string>{"mount dialog", "create "}));
    window_->controlPanel()->show();
    Screenshot(window_->controlPanel(), "control-panel-old-start-page");
}

}  // namespace
}  // namespace cv::hub

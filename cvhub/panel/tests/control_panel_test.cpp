// The control panel offscreen: the driver's description request, the tree's
// entries and lines, re-selection by slot, the menu bar and the command
// table, the Dismount button and the context menu on the selected disk, and
// the update thread.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTreeWidget>

#include <filesystem>

#include "cvhub/backup/header_backup_request.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/panel/control_panel_sheet.h"
#include "cvhub/panel/control_panel_view.h"
#include "cvhub/panel/volume_info_dialog.h"
#include "cvhub/panel/mounted_disks_updater.h"
#include "cvhub/panel/options_run.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/qt_application.h"
#include "platform/sync/named_objects.h"
#include "volume/algorithms/byte_size.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "volume/settings/permanent_info.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

// Shows the bare byte count, so expected lines can be written exactly: 600 gives "600 B".
std::string Size(uint64_t bytes) { return std::to_string(bytes) + " B"; }

// Slot n is mounted at the letter 'C' + n, so slot 0 is C:, 8 is K: and 23 is Z:. 1000 total bytes
// with 400 free make the 600 allocated bytes in the expected lines. A described disk has three
// algorithms and a file system; otherwise only the data algorithm is set.
PanelDisk LetterDisk(int slot, bool described) {
    PanelDisk disk;
    disk.slot = slot;
    disk.mountPoint = std::string(1, char('C' + slot)) + ":";
    disk.displayName = "Work";
    disk.imagePath = "/home/ann/work.grd";
    disk.totalBytes = 1000;
    disk.freeBytes = 400;
    disk.imageSize = 2048;
    if (described) {
        disk.algorithms = {AlgorithmText{"AES", 256}, AlgorithmText{"Serpent", 256}, AlgorithmText{"SHA-256", 0}};
        disk.fileSystem = "FAT32";
    } else {
        disk.algorithms.data = AlgorithmText{"AES", 256};
    }
    return disk;
}

// The described letter disk, moved to a folder mount point and given another display name.
PanelDisk FolderDisk(int slot, const std::string& folder) {
    PanelDisk disk = LetterDisk(slot, true);
    disk.mountPoint = folder;
    disk.displayName = "Notes";
    return disk;
}

// The text of each line in order, for comparison with an expected list.
std::vector<std::string> LineTexts(const TreeEntry& entry) {
    std::vector<std::string> texts;
    for (const TreeLine& line : entry.lines) texts.push_back(line.text);
    return texts;
}

TEST(DiskTree, EntriesNameTheMountPointAndLeaveOutWhatIsUnknown) {
    test::ScopedStateRoot root;
    // The expected letter folders lie under the scoped state root, so they are built from
    // root.path(); each letter gets a subfolder named by the letter alone.
    const std::string drives = (root.path() / "media/cryvane").string();
    const struct {
        const char* name;
        PanelDisk disk;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a described letter",
         LetterDisk(8, true),
         "K: (Work)",
         {"Files in: " + drives + "/K", "File name : /home/ann/work.grd", "Total space: 1000 B",
          "Allocated space: 600 B", "Free space: 400 B", "Data algo: AES (256 bits)", "Key algo: Serpent (256 bits)",
          "Hash algo: SHA-256", "File system: FAT32"}},
        {"a letter the host half describes",
         LetterDisk(0, false),
         "C: (Work)",
         {"Files in: " + drives + "/C", "File name : /home/ann/work.grd", "Total space: 1000 B",
          "Allocated space: 600 B", "Free space: 400 B", "Data algo: AES (256 bits)"}},
        {"a folder whose name holds ': ('",
         FolderDisk(40, "/home/ann/a: (b)"),
         "/home/ann/a: (b) (Notes)",
         {"Files in: /home/ann/a: (b)", "File name : /home/ann/work.grd", "Total space: 1000 B",
          "Allocated space: 600 B", "Free space: 400 B"}},
        {"a folder, named without a letter's colon",
         FolderDisk(41, "/media/notes"),
         "/media/notes (Notes)",
         {"Files in: /media/notes", "File name : /home/ann/work.grd", "Total space: 1000 B", "Allocated space: 600 B",
          "Free space: 400 B"}},
    };
    // SCOPED_TRACE adds the case's name to each failing expectation. The undescribed disk lacks
    // the key, hash and file-system lines. The folder cases expect no algorithm or file-system
    // lines, though FolderDisk's disk is described.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const TreeEntry entry = MakeTreeEntry(row.disk, Size);
        EXPECT_EQ(entry.slot, row.disk.slot);
        EXPECT_EQ(entry.text, row.text);
        EXPECT_EQ(LineTexts(entry), row.lines);
    }
}

// The entries are in slot order. A slot still present selects its own entry. A vanished slot
// selects the next larger one: 5 lies between 2 and 8, so index 1, and 0 gives index 0. Nothing
// selected, or a slot past the last (41 after 40), gives nullopt.
TEST(DiskTree, TheSelectionReturnsToItsSlotOrTheNextOne) {
    std::vector<TreeEntry> entries(3);
    entries[0].slot = 2;
    entries[1].slot = 8;
    entries[2].slot = 40;
    EXPECT_EQ(ReselectedEntry(entries, std::nullopt), std::nullopt);
    EXPECT_EQ(ReselectedEntry(entries, 8), 1u);
    EXPECT_EQ(ReselectedEntry(entries, 5), 1u) << "the disk went: the next one";
    EXPECT_EQ(ReselectedEntry(entries, 0), 0u);
    EXPECT_EQ(ReselectedEntry(entries, 41), std::nullopt);
}

// Item ids in order, with -1 standing for a separator.
std::vector<int> Ids(const PanelMenu& menu) {
    std::vector<int> ids;
    for (const PanelMenuItem& item : menu.items) ids.push_back(item.separator ? -1 : item.id);
    return ids;
}

// Only mount, header backup and detach are available. Header backup (25) is enabled, while header
// restore (26) is greyed. Detach stays greyed until a token connects. Turning on noSafeDetachKey
// then drops both the separator and the detach item, and falseWarning drops 39 from the options
// menu.
TEST(PanelMenu, TheSettingsAndTheTokenShapeTheMenus) {
    PanelMenuState state;
    state.available = {PanelAction::kMount, PanelAction::kHeaderBackup, PanelAction::kSafeDetach};
    std::vector<PanelMenu> menus = BuildPanelMenu(state);
    // Index 2 is the service menu and index 3 the options menu.
    ASSERT_EQ(menus.size(), 5u);
    EXPECT_EQ(menus[2].titleKey, "CAP_MENU_SERVICE");
    EXPECT_EQ(Ids(menus[2]), (std::vector<int>{25, 26, 31, 149, 40007, -1, 40006}));
    EXPECT_TRUE(menus[2].items.back().greyed) << "no token connected";
    EXPECT_FALSE(menus[2].items[0].greyed);
    EXPECT_TRUE(menus[2].items[1].greyed) << "an operation the program lacks";
    EXPECT_EQ(Ids(menus[3]), (std::vector<int>{34, 37, 38, 39, 36, 2206}));

    state.tokenConnected = true;
    EXPECT_FALSE(BuildPanelMenu(state)[2].items.back().greyed);
    state.noSafeDetachKey = true;
    state.falseWarning = true;
    menus = BuildPanelMenu(state);
    EXPECT_EQ(Ids(menus[2]), (std::vector<int>{25, 26, 31, 149, 40007}));
    EXPECT_EQ(Ids(menus[3]), (std::vector<int>{34, 37, 38, 36, 2206}));
}

// Different ids reach one action: 1165 and 27 both mount, 1168 and 40007 both open the key
// manager, and 2 and 29 both hide. 1169 is an options command whose page is 34, while 2206 keeps
// its own id as its page.
TEST(PanelCommands, ButtonsAndItemsShareTheirActions) {
    const struct {
        int id;
        PanelAction action;
    } rows[] = {{1165, PanelAction::kMount},
                {27, PanelAction::kMount},
                {1162, PanelAction::kCreate},
                {1167, PanelAction::kPartitions},
                {1168, PanelAction::kKeyManager},
                {40007, PanelAction::kKeyManager},
                {1166, PanelAction::kDismountSelected},
                {25, PanelAction::kHeaderBackup},
                {1169, PanelAction::kOptions},
                {29, PanelAction::kHide},
                {2, PanelAction::kHide}};
    for (const auto& row : rows) {
        const PanelCommand* command = FindPanelCommand(row.id);
        ASSERT_NE(command, nullptr) << row.id;
        EXPECT_EQ(command->action, row.action) << row.id;
    }
    EXPECT_EQ(FindPanelCommand(4242), nullptr);
    EXPECT_EQ(OptionsPageOf(1169), 34);
    EXPECT_EQ(OptionsPageOf(2206), 2206);
}

// Loads the dialog and interface text files before any widget looks up a caption. It records every
// perform call with its request pointer and offers only mount and options. The fake drives get
// slots 8 and 40 mounted.
class ControlPanelViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        // Each text file has to load with result 0, or the test stops before building widgets.
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        LoadLanguageResources(true, cv::testing::DistDir());
        services_.drives = &drives_;
        services_.perform = [this](PanelAction action, int id, HeaderBackupRequest* request) {
            performed_.push_back({action, id});
            requests_.push_back(request);
        };
        services_.menuState = [] {
            PanelMenuState state;
            state.available = {PanelAction::kMount, PanelAction::kOptions};
            return state;
        };
        services_.sizeText = Size;
        drives_.Mount(8, "K:");
        drives_.Mount(40, "/home/ann/a: (b)");
    }

    // Clearing the shared text map keeps one test's texts out of the next.
    void TearDown() override { volume::ProgramTextMap().Clear(); }

    cv::test::ScopedStateRoot root_;
    testing::FakeDrives drives_;
    PanelServices services_;
    std::vector<std::pair<PanelAction, int>> performed_;
    std::vector<HeaderBackupRequest*> requests_;
};

// Header backup is the only available action here. The posted request's pointer reaches perform
// unchanged, while the menu-item call passes null. Both calls perform the same action with id 25
// and log the same line.
TEST_F(ControlPanelViewTest, APostedHeaderBackupCarriesItsRequestToTheWizard) {
    services_.menuState = [] {
        PanelMenuState state;
        state.available = {PanelAction::kHeaderBackup};
        return state;
    };
    ControlPanelView view(services_);
    testing::LogCapture log;
    HeaderBackupRequest request;
    request.mountPoint = "Z:";
    view.OnCommand(25, &request);
    view.OnCommand(25);  // the menu item: no request
    EXPECT_EQ(performed_, (std::vector<std::pair<PanelAction, int>>(2, {PanelAction::kHeaderBackup, 25})));
    EXPECT_EQ(requests_, (std::vector<HeaderBackupRequest*>{&request, nullptr}));
    EXPECT_TRUE(log.Contains("Control Dialog: User wants to backup header for an image"));
}

TEST_F(ControlPanelViewTest, DismountWithALineSelectedDismountsThatEntrysDisk) {
    ControlPanelView view(services_);
    view.show();
    view.Fill({LetterDisk(8, true), FolderDisk(40, "/home/ann/a: (b)")});
    ASSERT_EQ(view.tree()->topLevelItemCount(), 2);
    // A child line of the second entry, not the entry itself, still resolves to that disk's slot,
    // 40.
    view.tree()->setCurrentItem(view.tree()->topLevelItem(1)->child(0));
    EXPECT_EQ(view.SelectedSlot(), 40);
    view.OnCommand(1166);
    // The fake records the dismount as a question for slot 40 in its normal mode.
    EXPECT_EQ(drives_.Calls(), std::vector<std::string>{"question 40 normal"});

    // A refill keeps the selection on its slot, expanded.
    view.Fill({LetterDisk(8, true), FolderDisk(40, "/home/ann/a: (b)")});
    EXPECT_EQ(view.SelectedSlot(), 40);
    EXPECT_TRUE(view.tree()->topLevelItem(1)->isExpanded());
    view.tree()->expandAll();
    // The screenshot is saved for viewing by eye; no step compares it.
    std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
    view.grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/control-panel-tree.png"));
}

// The lines of an ordinary disk fit the tree as it is shown; each line's
// tooltip holds all of it. The folder line (the first) is as long as the
// state root makes it: only its tip is checked.
TEST_F(ControlPanelViewTest, AnOrdinaryDisksLinesFitTheTree) {
    ControlPanelView view(services_);
    view.show();
    PanelDisk disk = LetterDisk(8, true);
    disk.imagePath = "/home/ann/Documents/work.grd";
    view.Fill({disk});
    view.tree()->expandAll();
    QCoreApplication::processEvents();
    const QTreeWidgetItem* root = view.tree()->topLevelItem(0);
    // A line fits when its x, its text's advance and one icon's width together stay within the
    // viewport's width.
    const int room = view.tree()->viewport()->width();
    for (int i = 0; i < root->childCount(); ++i) {
        const QTreeWidgetItem* line = root->child(i);
        EXPECT_EQ(line->toolTip(0), line->text(0));
        // The first line is skipped for the width check: its folder's length depends on where the
        // state root lies.
        if (i == 0) continue;
        EXPECT_LE(view.tree()->visualItemRect(line).x() + view.tree()->fontMetrics().horizontalAdvance(line->text(0)) +
                      view.tree()->iconSize().width(),
                  room)
            << line->text(0).toStdString();
    }
}

TEST_F(ControlPanelViewTest, LongLinesScrollSidewaysRatherThanBeingCutShort) {
    ControlPanelView view(services_);
    view.show();
    PanelDisk disk = LetterDisk(8, true);
    // A file name of 100 characters: its line widens the column, and the horizontal scroll bar
    // gets a range, rather than the text being elided.
    disk.imagePath = "/home/ann/" + std::string(100, 'x') + ".grd";
    view.Fill({disk});
    view.tree()->expandAll();
    QCoreApplication::processEvents();
    const QTreeWidgetItem* file = view.tree()->topLevelItem(0)->child(1);
    EXPECT_GE(view.tree()->columnWidth(0), view.tree()->visualItemRect(file).width());
    EXPECT_GT(view.tree()->horizontalScrollBar()->maximum(), 0);
}

TEST_F(ControlPanelViewTest, ThePermanentToggleWritesAndRemovesTheEntry) {
    ControlPanelView view(services_);
    view.Fill({LetterDisk(8, true)});
    QMenu* menu = view.ContextMenu(8);
    // Four actions. Index 1 is the permanent toggle; 2 and 3 are disabled because the fixture sets
    // neither shrink nor openFolder.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_FALSE(menu->actions()[1]->isChecked());
    EXPECT_FALSE(menu->actions()[2]->isEnabled()) << "no shrink offered";
    EXPECT_FALSE(menu->actions()[3]->isEnabled()) << "no file manager offered";
    // Each choice of the toggle flips the image's permanent entry, and the menu's check mark
    // follows it.
    view.OnContextChoice(kContextPermanent, 8);
    EXPECT_TRUE(volume::IsPermanentImage("/home/ann/work.grd"));
    EXPECT_TRUE(view.ContextMenu(8)->actions()[1]->isChecked());
    view.OnContextChoice(kContextPermanent, 8);
    EXPECT_FALSE(volume::IsPermanentImage("/home/ann/work.grd"));
    view.OnContextChoice(kContextDismount, 8);
    // The context menu's dismount records the same question as the Dismount button.
    EXPECT_EQ(drives_.Calls(), std::vector<std::string>{"question 8 normal"});
}

// Each disk says where its files are, first of its lines; that line and the
// context menu open the folder in the file manager.
TEST_F(ControlPanelViewTest, EachDiskShowsAndOpensTheFolderItsFilesAreIn) {
    std::vector<std::string> opened;
    services_.openFolder = [&](const std::string& folder) { opened.push_back(folder); };
    ControlPanelView view(services_);
    view.show();
    view.Fill({LetterDisk(23, true), FolderDisk(40, "/home/ann/vault")});
    view.tree()->expandAll();
    // Slot 23 is Z: ('C' + 23), so its files lie in the Z folder under the state root.
    const std::string zFolder = (root_.path() / "media/cryvane/Z").string();
    QTreeWidgetItem* zFiles = view.tree()->topLevelItem(0)->child(0);
    EXPECT_EQ(zFiles->text(0).toStdString(), "Files in: " + zFolder);
    EXPECT_EQ(zFiles->toolTip(0), zFiles->text(0)) << "the whole folder, which the narrow tree cuts short";
    // Below the tree, the selected disk's folder whole (the first disk's
    // while none is selected), as a link that opens it.
    EXPECT_TRUE(view.folderLabel()->text().contains(QString::fromStdString(zFolder)));
    EXPECT_TRUE(view.folderLabel()->text().contains(QStringLiteral("Z: (Work)")));
    // Selecting a line of the second disk switches the label to that disk's folder.
    view.tree()->setCurrentItem(view.tree()->topLevelItem(1)->child(2));
    EXPECT_TRUE(view.folderLabel()->text().contains(QStringLiteral("/home/ann/vault")));
    EXPECT_FALSE(view.folderLabel()->text().contains(QString::fromStdString(zFolder)));
    // Three opens are expected: the label's link by slot 23, activating Z's files line, and the
    // context menu's open for slot 40. Activating the image file's line opens nothing.
    emit view.folderLabel()->linkActivated(QStringLiteral("23"));
    emit view.tree()->itemActivated(zFiles, 0);
    emit view.tree()->itemActivated(view.tree()->topLevelItem(0)->child(1), 0);  // the image file's line
    QMenu* menu = view.ContextMenu(40);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions()[3]->isEnabled());
    view.OnContextChoice(menu->actions()[3]->data().toInt(), 40);
    EXPECT_EQ(opened, (std::vector<std::string>{zFolder, zFolder, "/home/ann/vault"}));
    // Opening folders never touches the drive operations.
    EXPECT_TRUE(drives_.Calls().empty());
    std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
    view.grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/control-panel-files-in.png"));
}

// Partitions (153) is not in the fixture's available list, so only its log line results. The
// options button (1169) is performed with page 34, while its log line keeps 1169.
TEST_F(ControlPanelViewTest, CommandsReachOnlyTheOperationsTheProgramHas) {
    ControlPanelView view(services_);
    testing::LogCapture log;
    view.OnCommand(1165);
    view.OnCommand(1169);
    view.OnCommand(153);  // partitions: not among this program's operations
    EXPECT_EQ(performed_,
              (std::vector<std::pair<PanelAction, int>>{{PanelAction::kMount, 1165}, {PanelAction::kOptions, 34}}));
    EXPECT_TRUE(log.Contains("Control Dialog: User wants to mount a volume"));
    EXPECT_TRUE(log.Contains("Control Dialog: User wants to see options, CommandID=1169"));
    QList<QAction*> menus = view.menuBar()->actions();
    ASSERT_EQ(menus.size(), 5);
    const QList<QAction*> file = menus[0]->menu()->actions();
    EXPECT_TRUE(file[0]->isEnabled());
    // Item 1 of the file menu is create (28), which is missing from the fixture's available list.
    EXPECT_FALSE(file[1]->isEnabled()) << "creating images is not the panel's yet";
}

TEST(MountedDisksUpdater, TheEventBringsTheDisksAndStopEndsTheThread) {
    testing::CoreApplication();
    const auto event = sync::CreateEvent("", true, false);
    std::atomic<int> queries{0};
    MountedDisksUpdater updater(event, [&] {
        // The first query throws a drive error. It is logged, and that round emits no update.
        if (++queries == 1) throw volume::DriveError{volume::kDriveUnsupportedAlgorithm};
        return std::vector<PanelDisk>{LetterDisk(3, false)};
    });
    std::vector<std::vector<PanelDisk>> received;
    QObject::connect(
        &updater, &MountedDisksUpdater::Updated, &updater,
        [&](std::vector<PanelDisk> disks) { received.push_back(std::move(disks)); }, Qt::QueuedConnection);
    testing::LogCapture log;
    updater.Start();
    event->Set();
    // Waits until the failed query has run and the event no longer reads as set, so the next Set
    // starts a fresh round.
    ASSERT_TRUE(testing::SpinUntil([&] { return queries >= 1 && event->Wait(0) != sync::kWaitObject0; }));
    EXPECT_TRUE(received.empty());
    event->Set();
    ASSERT_TRUE(testing::SpinUntil([&] { return !received.empty(); }));
    ASSERT_EQ(received[0].size(), 1u);
    EXPECT_EQ(received[0][0].slot, 3);
    updater.Stop();
    // Stop has ended the thread by the time it returns.
    EXPECT_FALSE(updater.running());
    EXPECT_TRUE(log.Contains("GetMountedImages returns err 5"));
}

// A disk dismounted by another program (the command line's "/DISMOUNT")
// sets no event of this one: the change of the table of mounts brings the
// list anew, once per change.
TEST(MountedDisksUpdater, AChangeOutsideTheProgramBringsTheDisksWithoutTheEvent) {
    testing::CoreApplication();
    const auto event = sync::CreateEvent("", true, false);
    std::atomic<int> queries{0};
    std::atomic<int> asked{0};
    std::atomic<bool> changed{false};
    MountedDisksUpdater updater(
        event,
        [&] {
            ++queries;
            return std::vector<PanelDisk>{};
        },
        [&] {
            ++asked;
            return changed.exchange(false);
        });
    std::atomic<int> received{0};
    QObject::connect(
        &updater, &MountedDisksUpdater::Updated, &updater, [&](const std::vector<PanelDisk>&) { ++received; },
        Qt::QueuedConnection);
    updater.Start();
    changed = true;
    ASSERT_TRUE(testing::SpinUntil([&] { return received == 1; }));
    // The event is still unset, so the update came from the change check alone.
    EXPECT_EQ(event->Wait(0), sync::kWaitTimeout) << "the event was never set";
    // Two more rounds without a change bring nothing.
    const int seen = asked;
    // Two more checks without a change run no query, and queries stays at 1.
    ASSERT_TRUE(testing::SpinUntil([&] { return asked >= seen + 2; }));
    EXPECT_EQ(queries, 1);
    updater.Stop();
    EXPECT_EQ(received, 1);
}

// The text of a control that is a QLabel; an empty string for any other widget or for null.
QString LabelText(QWidget* control) {
    auto* label = qobject_cast<QLabel*>(control);
    return label != nullptr ? label->text() : QString();
}

// The program gives the panel no size text of its own: the tree and the
// drive page show byte sizes in the program's format, not bare numbers.
TEST_F(ControlPanelViewTest, WithoutASizeTextOfItsOwnSizesAreByteSizeTexts) {
    // With sizeText cleared, sizes are expected in FormatByteSize's text with 16 as given here.
    // The check against the bare number guards against a format that would pass by printing
    // digits.
    services_.sizeText = nullptr;
    PanelDisk disk = LetterDisk(8, true);
    disk.totalBytes = 14410752;
    disk.freeBytes = 13222912;
    disk.imageSize = 16777216;
    ControlPanelView view(services_);
    view.Fill({disk});
    ASSERT_EQ(view.tree()->topLevelItemCount(), 1);
    const QTreeWidgetItem* entry = view.tree()->topLevelItem(0);
    ASSERT_GE(entry->childCount(), 5);
    const std::string total = volume::FormatByteSize(16, disk.totalBytes);
    EXPECT_NE(total, std::to_string(disk.totalBytes));
    // child(2) is total space and child(4) free space, after the files-in and file-name lines.
    EXPECT_EQ(entry->child(2)->text(0).toStdString(), "Total space: " + total);
    EXPECT_EQ(entry->child(4)->text(0).toStdString(), "Free space: " + volume::FormatByteSize(16, disk.freeBytes));

    // The page is built without a size text too. Its labels are expected to hold the formatted
    // image size, and the mount point joined to its folder by an em dash.
    const CDrivePage page(disk, {&drives_, nullptr, {}, {}});
    EXPECT_EQ(LabelText(page.Control(1066)).toStdString(), volume::FormatByteSize(16, disk.imageSize));
    EXPECT_EQ(LabelText(page.Control(3060)).toStdString(), "K: \u2014 " + (root_.path() / "media/cryvane/K").string())
        << "the old page says where the files are too";
}

// Tab 0 is the start page. Each disk adds a tab named by its mount point and volume label, or by
// its folder alone. A refill that only changes sizes keeps the same page objects, while a new
// label rebuilds them and keeps the current index.
TEST_F(ControlPanelViewTest, TheOldSheetKeepsMatchingPagesAndMakesChangedOnesAnew) {
    ControlPanelSheet sheet(services_, {&drives_, Size, {}, {}}, nullptr);
    sheet.show();
    PanelDisk labelled = LetterDisk(8, true);
    labelled.volumeLabel = "Projects";
    sheet.Fill({labelled, FolderDisk(40, "/home/ann/a: (b)")});
    ASSERT_EQ(sheet.tabs()->count(), 3);
    EXPECT_EQ(sheet.tabs()->tabText(1), QStringLiteral("K: (Projects)"));
    EXPECT_EQ(sheet.tabs()->tabText(2), QStringLiteral("/home/ann/a: (b)"));
    sheet.tabs()->setCurrentIndex(2);
    std::vector<CDrivePage*> before = sheet.DrivePages();

    // Only the sizes changed: the same pages show the new sizes.
    labelled.freeBytes = 100;
    sheet.Fill({labelled, FolderDisk(40, "/home/ann/a: (b)")});
    EXPECT_EQ(sheet.DrivePages(), before);
    EXPECT_EQ(LabelText(before[0]->Control(1065)), QStringLiteral("100 B"));
    // 100 free of 1000 total leaves 900 allocated.
    EXPECT_EQ(LabelText(before[0]->Control(1063)), QStringLiteral("900 B"));
    std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
    sheet.tabs()->setCurrentIndex(1);
    sheet.grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/control-panel-sheet-105.png"));
    sheet.tabs()->setCurrentIndex(2);

    // Another label: the pages are made anew, the active index kept.
    labelled.volumeLabel = "Archive";
    sheet.Fill({labelled, FolderDisk(40, "/home/ann/a: (b)")});
    EXPECT_EQ(sheet.tabs()->tabText(1), QStringLiteral("K: (Archive)"));
    EXPECT_EQ(sheet.tabs()->currentIndex(), 2);

    // The permanent box is stored by Close, which hides the panel.
    auto* permanent = qobject_cast<QCheckBox*>(sheet.DrivePages()[0]->Control(1060));
    ASSERT_NE(permanent, nullptr);
    permanent->setChecked(true);
    // Close stores the checked permanent box and hides the sheet.
    sheet.OnCommand(ControlPanelSheet::kClose);
    EXPECT_TRUE(volume::IsPermanentImage("/home/ann/work.grd"));
    EXPECT_FALSE(sheet.isVisible());
    sheet.Fill({});
    // An empty fill leaves only the start tab.
    EXPECT_EQ(sheet.tabs()->count(), 1);
}

// An undescribed disk has only its data algorithm, so the other algorithm labels read as dashes
// and the last one as empty.
TEST_F(ControlPanelViewTest, VolumeInformationMarksAnUnknownKeyAlgorithm) {
    PanelDisk disk = LetterDisk(8, false);
    VolumeInfoDialog info(disk);
    // The checks run from a zero-delay timer inside DoModal's loop. Clicking control 2 ends the
    // dialog, and DoModal returns 2.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(LabelText(info.Control(1134)), QStringLiteral("AES"));
        EXPECT_EQ(LabelText(info.Control(1135)), QStringLiteral("256"));
        EXPECT_EQ(LabelText(info.Control(1132)), QStringLiteral("--------"));
        EXPECT_EQ(LabelText(info.Control(1133)), QStringLiteral("--------"));
        EXPECT_EQ(LabelText(info.Control(1136)), QString());
        info.window()->grab().save(
            QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/volume-info-146.png"));
        qobject_cast<QAbstractButton*>(info.Control(2))->click();
    });
    EXPECT_EQ(info.DoModal(VolumeInfoDialog::kTemplate, nullptr), 2);
}

// A sheet that asks for as many runs as set, then reports its reboot flag.
class ScriptedSheet : public OptionsSheet {
public:
    // Records each run's command id. RunAgain holds until runs ids are recorded, so runs = 2 gives
    // exactly two runs.
    void Run(QWidget*, int commandId) override { pages.push_back(commandId); }
    bool RunAgain() const override { return int(pages.size()) < runs; }
    bool RebootRequired() const override { return reboot; }
    std::vector<int> pages;
    int runs = 1;
    bool reboot = false;
};

class CountingRestart : public SystemRestart {
public:
    // Counts each call and always reports success.
    bool Reboot() override { return ++reboots > 0; }
    int reboots = 0;
};

// Each case runs the sheet twice at id 39. The box shows only when a restart is needed, the
// dismount question only follows Yes, and the restart only follows disks that left.
TEST(PanelOptions, TheSheetRunsAgainWhileAskedAndARestartFollowsOnlyYesAndTheDismount) {
    const struct {
        const char* name;
        bool reboot;
        int answer;
        bool disksLeave;
        int reboots;
        std::vector<std::string> dismounts;
    } cases[] = {
        {"nothing needs a restart", false, volume::kIdYes, true, 0, {}},
        {"No delays it", true, volume::kIdNo, true, 0, {}},
        {"Yes dismounts as when quitting, then restarts", true, volume::kIdYes, true, 1, {"question 255 exit"}},
        {"a user who keeps the disks keeps the machine running", true, volume::kIdYes, false, 0, {"question 255 exit"}},
    };
    for (const auto& row : cases) {
        // A fresh box recorder, fake drives, sheet and restart per case, so no record carries
        // over.
        SCOPED_TRACE(row.name);
        volume::testing::RecordingBoxes boxes;
        boxes.Answer(row.answer);
        testing::FakeDrives drives;
        drives.questionAnswer = row.disksLeave;
        ScriptedSheet sheet;
        sheet.runs = 2;
        sheet.reboot = row.reboot;
        CountingRestart restart;
        // The owner is null; the scripted sheet never uses it.
        RunOptions(sheet, 39, nullptr, drives, restart);
        EXPECT_EQ(sheet.pages, (std::vector<int>{39, 39}));
        EXPECT_EQ(boxes.shown.size(), row.reboot ? 1u : 0u);
        EXPECT_EQ(drives.Calls(), row.dismounts);
        EXPECT_EQ(restart.reboots, row.reboots);
    }
}

}  // namespace
}  // namespace cv::hub

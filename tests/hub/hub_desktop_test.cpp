#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/as_user.h"
#include "cvhub/startup/hub_messages.h"
#include "platform/base/win32_errors.h"
#include "tests/hub/hub_session.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "volume/settings/permanent_info.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/build_paths.h"
#include "tests/support/sync_file_system.h"

namespace cv::hub_test {
namespace {

constexpr uint32_t kCtrlAltD = 0x00030044;
constexpr uint32_t kCtrlAltM = 0x0003004D;
constexpr uint64_t kVolumeSize = 16ull << 20;
constexpr uint64_t kSlotK = 1ull << ('K' - 'C');
// The control panel's client area below its menu bar, and places in it:
// blank space in the tree, the tree's first row, the Dismount button.
struct Spot {
    int x, y;
};
constexpr int kPanelClientWidth = 600, kPanelClientHeight = 450;
constexpr Spot kTreeBlank{112, 380};
constexpr Spot kTreeFirstRow{70, 55};
constexpr Spot kDismountButton{415, 207};

// A file held open on a disk (closed at the latest when the test ends); the
// programs the test starts do not inherit it.
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {}
    ~OpenFile() { Close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool open() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class HubDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<HubSession>();
        if (!session_->missing().empty()) GTEST_SKIP() << session_->missing();
    }
    pid_t StartReady(const std::vector<std::string>& arguments = {}) { return session_->StartReady(arguments); }
    static void StoreSetting(const char* name, uint32_t packed) {
        ASSERT_EQ(volume::WriteRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, name, packed), 0u);
    }

    // Starts the driver host and the mount service and mounts a new disk on
    // K: holding an empty ext4 file system; skips where the machine lacks them.
    void MountDiskOnK() { MountDisks({'K'}); }
    // The same with a disk on each letter.
    void MountDisks(std::initializer_list<char> letters) {
        if (const std::string missing = session_->StartDrives(); !missing.empty()) GTEST_SKIP() << missing;
        if (system_test::RunProgram({"mkfs.ext4", "-V"}) != 0) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
        for (char letter : letters) {
            ASSERT_EQ(system_test::MountNewExt4Image(letter, DiskImage(letter), "desktop", kVolumeSize),
                      win32::kSuccess)
                << letter;
        }
    }
    std::filesystem::path DiskImage(char letter = 'K') const {
        return session_->root() / (std::string("disk-") + letter + ".img");
    }
    // Right-clicks the tray icon and waits until the program has the click.
    void OpenTrayMenu() {
        const size_t before = session_->Count("Tray icon right-clicked");
        int x = 0, y = 0;
        ASSERT_TRUE(session_->TrayIcon(x, y)) << "no icon docked in the tray host";
        ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "3"}));
        ASSERT_TRUE(session_->WaitForLog("Tray icon right-clicked", before + 1)) << session_->Log();
        usleep(300000);  // the menu draws itself
    }

    std::unique_ptr<HubSession> session_;
};

// Right-click on the tray icon: the menu opens (kept as a screenshot), and
// Quit from it ends the program.
TEST_F(HubDesktopTest, TrayMenuOpensOnRightClickAndQuitEndsTheProgram) {
    const pid_t hub = StartReady();
    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu());
    EXPECT_TRUE(session_->Screenshot("hub-tray-menu"));
    // The last item of the menu is Quit.
    ASSERT_TRUE(session_->Xdotool({"key", "Up", "Return"}));
    EXPECT_EQ(session_->Wait(hub), 0);
    for (const char* line :
         {"Quitting...", "MainWindow is being destroyed.", "Exitting instance...", "Application terminated."}) {
        EXPECT_EQ(session_->Count(line), 1u) << line;
    }
}

// A disk on K: with a file open on it: the tray menu lists the letter;
// choosing it asks about the disk in use, and closing the file lets the
// question close by itself and the disk go.
TEST_F(HubDesktopTest, DismountFromTheTrayAsksWhileAFileIsOpen) {
    ASSERT_NO_FATAL_FAILURE(MountDiskOnK());
    if (IsSkipped()) return;
    OpenFile file(system_test::LetterFolder('K') / "notes.txt");
    ASSERT_TRUE(file.open());
    // Without the safe removal item, the folders' submenu is above Quit and Dismount above it.
    StoreSetting("NoSafeDetachKey", 1);
    const pid_t hub = StartReady();

    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu());
    // Quit, the folders, then Dismount; its submenu opens on "Dismount all", the letter follows.
    ASSERT_TRUE(session_->Xdotool({"key", "Up", "Up", "Up", "Right", "Down"}));
    usleep(300000);
    EXPECT_TRUE(session_->Screenshot("hub-tray-dismount-letter"));
    ASSERT_TRUE(session_->Xdotool({"key", "Return"}));
    ASSERT_TRUE(session_->WaitForLog("Dismounting drive 8 'K:' due to WM_COMMAND")) << session_->Log();
    ASSERT_TRUE(session_->WaitForWindow("Disk in use")) << session_->Log();
    usleep(300000);
    EXPECT_TRUE(session_->Screenshot("hub-unmount-question"));
    EXPECT_TRUE(system_test::IsMountPoint(system_test::LetterFolder('K'))) << "the question keeps the disk";

    file.Close();
    ASSERT_TRUE(session_->WaitForLog("Dismount complete")) << session_->Log();
    EXPECT_EQ(system_test::MountMap(), 0u);
    EXPECT_FALSE(system_test::IsMountPoint(system_test::LetterFolder('K')));
    EXPECT_GE(session_->Count("Unmount drive 'K:': Drive in use"), 1u);
    EXPECT_EQ(session_->Count("Unmount drive 'K:': OK"), 1u) << "the question's retry dismounted it";
    EXPECT_EQ(session_->Count("STR_UNMOUNT_ERROR"), 0u);

    // Nothing is left to dismount: the item is greyed.
    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu());
    EXPECT_TRUE(session_->Screenshot("hub-tray-nothing-mounted"));
    ASSERT_TRUE(session_->Xdotool({"key", "Escape"}));
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
}

// Quit with a file open on K: asks the quitting form of the question; "Do
// not quit" keeps the program and the disk. SIGTERM then ends the session:
// the disk, free again, is dismounted softly.
TEST_F(HubDesktopTest, QuitWithADiskInUseAsksAndStays) {
    ASSERT_NO_FATAL_FAILURE(MountDiskOnK());
    if (IsSkipped()) return;
    OpenFile file(system_test::LetterFolder('K') / "notes.txt");
    ASSERT_TRUE(file.open());
    const pid_t hub = StartReady();
    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu());
    ASSERT_TRUE(session_->Xdotool({"key", "Up", "Return"}));  // Quit
    ASSERT_TRUE(session_->WaitForWindow("Disks in use")) << session_->Log();
    usleep(300000);
    EXPECT_TRUE(session_->Screenshot("hub-quit-question"));
    ASSERT_TRUE(session_->Xdotool({"key", "Escape"}));
    ASSERT_TRUE(session_->WaitForLog("Failed to perform exit operations, canceling interface close"))
        << session_->Log();
    EXPECT_EQ(session_->Wait(hub, 1), -1) << "the program stays";
    EXPECT_TRUE(system_test::IsMountPoint(system_test::LetterFolder('K')));

    file.Close();
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
    EXPECT_EQ(system_test::MountMap(), 0u) << session_->Log();
}

// The control panel with disks on K: and L:: the tree shows both (kept as
// a screenshot); Dismount with a line of the second disk selected
// dismounts that disk alone; the permanent toggle of the tree's context
// menu writes the disk's permanent entry, and again removes it.
TEST_F(HubDesktopTest, ControlPanelDismountsTheSelectedDiskAndTogglesItsPermanentEntry) {
    ASSERT_NO_FATAL_FAILURE(MountDisks({'K', 'L'}));
    if (IsSkipped()) return;
    const pid_t hub = StartReady();
    int x = 0, y = 0;
    ASSERT_TRUE(session_->TrayIcon(x, y)) << "no icon docked in the tray host";
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "1"}));
    ASSERT_TRUE(session_->WaitForLog("Tray icon doubleclicked")) << session_->Log();
    const std::optional<HubSession::Place> panel = session_->WaitForWindowPlace("^Cryvane$", kPanelClientWidth);
    ASSERT_TRUE(panel) << session_->Log();
    ASSERT_TRUE(session_->WaitForLog("Filling tree with images...")) << session_->Log();
    // The panel's own places: the menu bar above its client area.
    const Spot client{panel->x, panel->y + panel->height - kPanelClientHeight};
    const auto click = [&](Spot at, const char* button) {
        return session_->Xdotool(
            {"mousemove", std::to_string(client.x + at.x), std::to_string(client.y + at.y), "click", button});
    };
    usleep(500000);  // the activation's refill

    // Both disks expanded, the first line of the second one selected.
    ASSERT_TRUE(click(kTreeBlank, "1"));
    usleep(500000);
    ASSERT_TRUE(session_->Xdotool({"key", "Home", "Right", "End", "Right", "Down"}));
    usleep(500000);
    EXPECT_TRUE(session_->Screenshot("hub-control-panel-two-disks"));
    ASSERT_TRUE(click(kDismountButton, "1"));
    ASSERT_TRUE(session_->WaitForLog("Control Dialog: User wants to dismount a volume")) << session_->Log();
    for (int i = 0; i < 300 && system_test::MountMap() != kSlotK; ++i) usleep(100000);
    EXPECT_EQ(system_test::MountMap(), kSlotK) << session_->Log();
    EXPECT_TRUE(system_test::IsMountPoint(system_test::LetterFolder('K')));
    EXPECT_FALSE(system_test::IsMountPoint(system_test::LetterFolder('L')));

    // The toggle on the one disk left, the first row of the tree.
    const auto togglePermanent = [&](bool expected) {
        const size_t shown = session_->ShownWindows();
        ASSERT_TRUE(click(kTreeFirstRow, "3"));
        for (int i = 0; i < 100 && session_->ShownWindows() <= shown; ++i) usleep(100000);
        ASSERT_GT(session_->ShownWindows(), shown) << "no context menu";
        usleep(300000);                                                     // the menu draws itself
        ASSERT_TRUE(session_->Xdotool({"key", "Down", "Down", "Return"}));  // Dismount, Permanent drive
        for (int i = 0; i < 100 && volume::IsPermanentImage(DiskImage('K').string()) != expected; ++i) usleep(100000);
        EXPECT_EQ(volume::IsPermanentImage(DiskImage('K').string()), expected) << session_->Log();
    };
    ASSERT_NO_FATAL_FAILURE(togglePermanent(true));
    ASSERT_NO_FATAL_FAILURE(togglePermanent(false));
    EXPECT_TRUE(volume::PermanentEntryNumbers().empty());
    EXPECT_EQ(system_test::MountMap(), kSlotK) << "the toggle dismounts nothing";
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
}

// Shrink from the tree's menu on an NTFS disk: asked first, then the disk is
// dismounted and its image keeps only the room its data needs.
TEST_F(HubDesktopTest, ShrinkFromTheTreeMenuGivesAnNtfsDisksFreeRoomBack) {
    if (const std::string missing = session_->StartDrives(); !missing.empty()) GTEST_SKIP() << missing;
    if (system_test::RunProgram({"mkfs.ntfs", "--version"}) != 0) GTEST_SKIP() << "needs mkfs.ntfs (ntfs-3g)";
    ASSERT_EQ(
        system_test::MountNewFormattedImage('K', DiskImage('K'), "desktop", kVolumeSize, {"mkfs.ntfs", "-Q", "-F"}),
        win32::kSuccess);
    // A file written and deleted again leaves its room allocated in the image.
    const std::filesystem::path filler = system_test::LetterFolder('K') / "filler.bin";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 8; ++i) out << block;
    }
    EXPECT_TRUE(cv::testing::SyncFileSystemOf(filler));
    std::filesystem::remove(filler);
    EXPECT_TRUE(cv::testing::SyncFileSystemOf(system_test::LetterFolder('K')));
    struct stat before {};
    ASSERT_EQ(::stat(DiskImage('K').c_str(), &before), 0);
    const pid_t hub = StartReady();
    int x = 0, y = 0;
    ASSERT_TRUE(session_->TrayIcon(x, y)) << "no icon docked in the tray host";
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "1"}));
    const std::optional<HubSession::Place> panel = session_->WaitForWindowPlace("^Cryvane$", kPanelClientWidth);
    ASSERT_TRUE(panel) << session_->Log();
    ASSERT_TRUE(session_->WaitForLog("Filling tree with images...")) << session_->Log();
    usleep(500000);  // the activation's refill
    const Spot client{panel->x, panel->y + panel->height - kPanelClientHeight};
    const size_t shown = session_->ShownWindows();
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(client.x + kTreeFirstRow.x),
                                   std::to_string(client.y + kTreeFirstRow.y), "click", "3"}));
    for (int i = 0; i < 100 && session_->ShownWindows() <= shown; ++i) usleep(100000);
    ASSERT_GT(session_->ShownWindows(), shown) << "no context menu";
    usleep(300000);  // the menu draws itself
    EXPECT_TRUE(session_->Screenshot("hub-tree-menu-shrink"));
    ASSERT_TRUE(session_->Xdotool({"key", "Down", "Down", "Down", "Return"}));  // Dismount, Permanent drive, Shrink
    ASSERT_TRUE(session_->WaitForLog("User wants to shrink volume")) << session_->Log();
    const std::optional<HubSession::Place> question = session_->WaitForWindowPlace("^Cryvane$", 100);
    ASSERT_TRUE(question);
    usleep(300000);
    EXPECT_TRUE(session_->Screenshot("hub-shrink-question"));
    ASSERT_TRUE(session_->Xdotool({"key", "Return"}));  // Yes
    for (int i = 0; i < 300 && system_test::MountMap() != 0; ++i) usleep(100000);
    EXPECT_EQ(system_test::MountMap(), 0u) << "the disk is dismounted for it\n" << session_->Log();
    usleep(500000);
    EXPECT_TRUE(session_->Screenshot("hub-shrink-done"));
    ASSERT_TRUE(session_->Xdotool({"key", "Return"}));  // the outcome's box
    struct stat after {};
    ASSERT_EQ(::stat(DiskImage('K').c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_LT(after.st_blocks + 8 * 1024, before.st_blocks) << "the deleted file's room went back to the drive";
    EXPECT_TRUE(session_->Count("Freeing chunk") > 0) << session_->Log();
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
}

// F1 in the mount dialog opens its help page in the desktop's browser (here
// an opener of the test's own, found first on the PATH, that notes the page).
TEST_F(HubDesktopTest, F1InTheMountDialogOpensItsHelpPage) {
    const std::filesystem::path bin = session_->root() / "bin", opened = session_->root() / "opened.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const pid_t hub = StartReady();
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu());
    ASSERT_TRUE(session_->Xdotool({"key", "Down", "Down", "Return"}));  // Control panel, Mount an image...
    const std::optional<HubSession::Place> dialog = session_->WaitForWindowPlace("^Mount an image$", 200, 60);
    ASSERT_TRUE(dialog) << session_->Log();
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(dialog->x + dialog->width / 2),
                                   std::to_string(dialog->y + dialog->height / 2), "key", "F1"}));
    std::string pages;
    for (int i = 0; i < 300 && pages.find("4.3.html") == std::string::npos; ++i) {
        usleep(100000);
        std::ifstream in(opened);
        pages.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(pages.find("/Help/4.3.html"), std::string::npos) << pages << session_->Log();
    EXPECT_EQ(session_->Count("Help page cannot be shown"), 0u);
    ASSERT_TRUE(session_->Xdotool({"key", "Escape"}));
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
}

// The dismount-all hot key dismounts every disk; other processes asking
// whether K: is one of the driver's disks hear it before and after.
TEST_F(HubDesktopTest, DismountAllHotKeyDismountsTheDisks) {
    ASSERT_NO_FATAL_FAILURE(MountDiskOnK());
    if (IsSkipped()) return;
    StoreSetting("HotKey", kCtrlAltD);
    const pid_t hub = StartReady();
    const auto isLetterK = [] {
        hub::HubMessageRecord reply{};
        EXPECT_TRUE(hub::SendHubMessage({hub::WM_QUERY_DRIVE_MOUNTED, 'K' - 'A', 0}, &reply, 10000));
        return reply.lParam;
    };
    EXPECT_EQ(isLetterK(), 1u);
    ASSERT_TRUE(session_->Xdotool({"key", "ctrl+alt+d"}));
    ASSERT_TRUE(session_->WaitForLog("Disk 8 was unmounted successfully")) << session_->Log();
    EXPECT_EQ(system_test::MountMap(), 0u);
    EXPECT_EQ(isLetterK(), 0u);
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
}

// "/DISMOUNT" with a letter dismounts that disk and ends.
TEST_F(HubDesktopTest, DismountSwitchDismountsTheDiskAndEnds) {
    ASSERT_NO_FATAL_FAILURE(MountDiskOnK());
    if (IsSkipped()) return;
    EXPECT_EQ(session_->Wait(session_->Start({"/dismount", "k"}), 120), 0);
    EXPECT_EQ(session_->Count("Disk dismount wanted by ShellExt: 'k:'"), 1u) << session_->Log();
    EXPECT_EQ(system_test::MountMap(), 0u);
    EXPECT_EQ(session_->Count("InitInstance success"), 0u) << "no window, no instance";
}

// "/DISMOUNT" of a letter with no disk says so on stderr and fails; the
// disk on another letter stays.
TEST_F(HubDesktopTest, DismountSwitchOfAnEmptyLetterSaysSoAndFails) {
    ASSERT_NO_FATAL_FAILURE(MountDiskOnK());
    if (IsSkipped()) return;
    std::string output, errors;
    EXPECT_EQ(system_test::RunProgram(
                  {"timeout", "-k", "5", "120", cv::testing::DistDir() + "/cvhub", "/dismount", "q"}, &output, &errors),
              1);
    EXPECT_EQ(errors, "cvhub: no disk of yours is mounted on q:\n");
    EXPECT_EQ(system_test::MountMap(), kSlotK);
}

// With "DismountUnavailableImages" set, a disk whose image file went away
// is dismounted, and the control panel shows itself.
TEST_F(HubDesktopTest, ImageWatcherDismountsADiskWhoseImageWentAway) {
    ASSERT_NO_FATAL_FAILURE(MountDiskOnK());
    if (IsSkipped()) return;
    ASSERT_EQ(volume::WriteRegistryString(reg::Hive::LocalMachine, volume::kMainKey, "DismountUnavailableImages", "1"),
              0u);
    const pid_t hub = StartReady();
    ASSERT_TRUE(session_->WaitForLog("CDismountUnavailableImages::ThreadProc started")) << session_->Log();
    std::filesystem::rename(DiskImage(), session_->root() / "moved.img");
    ASSERT_TRUE(session_->WaitForLog("CDismountUnavailableImages::ThreadProc: Unmount returned 0")) << session_->Log();
    EXPECT_EQ(session_->Count("CDismountUnavailableImages::ThreadProc dismounting " + DiskImage().string()), 1u);
    EXPECT_EQ(system_test::MountMap(), 0u);
    ASSERT_TRUE(session_->WaitForLog("OnShow")) << session_->Log();
    usleep(500000);
    EXPECT_TRUE(session_->Screenshot("hub-image-gone"));
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
}

// The dismount-all hot key reaches the program; a combination another
// client holds is refused with its message, and the program goes on.
TEST_F(HubDesktopTest, HotKeysAndACombinationHeldByAnotherClient) {
    xcb_connection_t* helper = xcb_connect(session_->display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(helper), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(helper)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(helper);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_m);
    ASSERT_EQ(xcb_request_check(helper, xcb_grab_key_checked(helper, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                             codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    StoreSetting("HotKey", kCtrlAltD);
    StoreSetting("HotKeyMount", kCtrlAltM);
    const pid_t hub = session_->Start();
    // The message box holds the start-up until it is answered.
    ASSERT_TRUE(session_->WaitForLog("Cannot set hotkey", 1, 120)) << session_->Log();
    usleep(500000);
    EXPECT_TRUE(session_->Screenshot("hub-hot-key-held"));
    ASSERT_TRUE(session_->Xdotool({"key", "Return"}));
    ASSERT_TRUE(session_->WaitForLog("Hotkeys setting complete")) << session_->Log();
    EXPECT_EQ(session_->Count("Cannot set hotkey"), 1u);
    ASSERT_TRUE(session_->Xdotool({"key", "ctrl+alt+d"}));
    EXPECT_TRUE(session_->WaitForLog("Got a <dismount all> hotkey")) << session_->Log();
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(helper);
}

// The first start of the program welcomes the user with the first-time
// creation wizard, after the start-up actions: the program answers while the
// wizard is open. Its ticked box keeps it away at the next start.
TEST_F(HubDesktopTest, FirstStartWelcomesWithTheFirstTimeWizardOnce) {
    StoreSetting("RunFirstTimeWizard", 0);
    StoreSetting("HotKey", kCtrlAltD);
    const pid_t hub = session_->Start();
    ASSERT_GT(hub, 0);
    const std::optional<HubSession::Place> wizard = session_->WaitForWindowPlace("^Welcome$", 300, 120);
    ASSERT_TRUE(wizard) << session_->Log();
    EXPECT_EQ(session_->Count("Hotkeys setting complete"), 1u) << "the start-up actions did not wait for the wizard";
    hub::HubMessageRecord reply{};
    EXPECT_TRUE(hub::SendHubMessage({hub::WM_QUERY_DRIVE_MOUNTED, 10, 0}, &reply, 10000))
        << "the program answers while the wizard is open";
    ASSERT_TRUE(session_->Xdotool({"key", "ctrl+alt+d"}));
    EXPECT_TRUE(session_->WaitForLog("Got a <dismount all> hotkey")) << "hot keys work while the wizard is open";
    usleep(500000);  // the page draws itself
    EXPECT_TRUE(session_->Screenshot("hub-first-start-welcome"));
    // Without a window manager the keyboard follows the pointer.
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(wizard->x + wizard->width / 2),
                                   std::to_string(wizard->y + wizard->height / 2), "key", "Escape"}));
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
    EXPECT_EQ(session_->Count("CreateWizard is being created"), 1u);

    // The box was ticked: the next start goes straight to the tray.
    const pid_t next = StartReady();
    EXPECT_TRUE(hub::SendHubMessage({hub::WM_QUERY_DRIVE_MOUNTED, 10, 0}, &reply, 10000));
    EXPECT_EQ(session_->Count("CreateWizard is being created"), 1u) << session_->Log();
    ::kill(next, SIGTERM);
    EXPECT_EQ(session_->Wait(next), 0);
}

// A standard user's first start: the wizard comes once, and its ticked box
// is kept in that user's own settings (the machine's are root's), so that
// it stays away at his next start.
TEST_F(HubDesktopTest, AStandardUsersAnswerKeepsTheWizardAwayAtHisNextStart) {
    constexpr uid_t kUser = 4242;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
    // The services make the users' folder of the program's socket.
    if (const std::string missing = session_->StartDrives(); !missing.empty()) GTEST_SKIP() << missing;
    StoreSetting("RunFirstTimeWizard", 0);
    const auto answers = [] {
        hub::HubMessageRecord reply{};
        return cvdrv::testing::AsUser(kUser, [&] {
                   return hub::SendHubMessage({hub::WM_QUERY_DRIVE_MOUNTED, 10, 0}, &reply, 10000) ? 0 : 1;
               }) == 0;
    };

    const pid_t first = session_->StartAs(kUser);
    ASSERT_GT(first, 0);
    const std::optional<HubSession::Place> wizard = session_->WaitForWindowPlace("^Welcome$", 300, 120);
    ASSERT_TRUE(wizard) << session_->Log();
    EXPECT_TRUE(answers()) << "the program answers while the wizard is open";
    EXPECT_TRUE(session_->Screenshot("hub-standard-user-welcome"));
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(wizard->x + wizard->width / 2),
                                   std::to_string(wizard->y + wizard->height / 2), "key", "Escape"}));
    ::kill(first, SIGTERM);
    EXPECT_EQ(session_->Wait(first), 0);
    EXPECT_EQ(volume::ReadRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, "RunFirstTimeWizard"), 0u)
        << "the machine's value is root's";

    const size_t ready = session_->Count("Hotkeys setting complete");
    const pid_t next = session_->StartAs(kUser);
    ASSERT_GT(next, 0);
    ASSERT_TRUE(session_->WaitForLog("Hotkeys setting complete", ready + 1, 120)) << session_->Log();
    EXPECT_TRUE(answers());
    EXPECT_EQ(session_->Count("CreateWizard is being created"), 1u) << session_->Log();
    ::kill(next, SIGTERM);
    EXPECT_EQ(session_->Wait(next), 0);
}

// Any desktop user of a state root of its own starts the program, not only
// the one who set the root up: no login made their runtime folder, and the
// driver host makes it as the program reaches it. A folder another user put
// at that name is refused, and the user is told in a box.
TEST_F(HubDesktopTest, EveryDesktopUserOfTheStateRootStartsTheProgram) {
    constexpr uid_t kUser = 4343;
    constexpr uid_t kVictim = 4344;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as other users";
    if (const std::string missing = session_->StartDrives(); !missing.empty()) GTEST_SKIP() << missing;
    const std::filesystem::path users = session_->root() / "run/user";
    ASSERT_FALSE(std::filesystem::exists(users / std::to_string(kUser)));

    const size_t ready = session_->Count("Hotkeys setting complete");
    const pid_t hub = session_->StartAs(kUser, {}, HubSession::Login::kNone);
    ASSERT_GT(hub, 0);
    ASSERT_TRUE(session_->WaitForLog("Hotkeys setting complete", ready + 1, 120)) << session_->Log();
    struct stat made {};
    ASSERT_EQ(::lstat((users / std::to_string(kUser)).c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_uid, kUser);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);

    const std::filesystem::path planted = users / std::to_string(kVictim);
    std::filesystem::create_directories(planted);
    ASSERT_EQ(::chown(planted.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0700), 0);
    const pid_t refused = session_->StartAs(kVictim, {}, HubSession::Login::kNone);
    ASSERT_GT(refused, 0);
    const std::optional<HubSession::Place> box = session_->WaitForWindowPlace("^Cryvane$", 100, 120);
    ASSERT_TRUE(box) << session_->Log();
    usleep(500000);  // the box draws itself
    EXPECT_TRUE(session_->Screenshot("hub-run-folder-refused"));
    // Without a window manager the keyboard follows the pointer.
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(box->x + box->width / 2),
                                   std::to_string(box->y + box->height / 2), "key", "Return"}));
    EXPECT_EQ(session_->Wait(refused), 1);
    ASSERT_EQ(::lstat(planted.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, kUser) << "the planted folder is left as it was";
}

// A second start with "/SETUP" hands its request to the first and ends.

TEST_F(HubDesktopTest, SecondStartWithSetupHandsOverAndEnds) {
    const pid_t first = StartReady();
    const pid_t second = session_->Start({"/SETUP"});
    EXPECT_EQ(session_->Wait(second), 0);
    EXPECT_TRUE(session_->WaitForLog("Got a <setup> message")) << session_->Log();
    EXPECT_EQ(session_->Count("Queried key setup executed, exitting"), 1u);
    EXPECT_EQ(session_->Count("InitInstance success"), 1u) << "the second start made no window";
    ::kill(first, SIGTERM);
    EXPECT_EQ(session_->Wait(first), 0);
}

// A first instance killed outright leaves nothing that makes the next start
// a second one.
TEST_F(HubDesktopTest, KilledFirstInstanceLeavesTheNextStartFirst) {
    const pid_t first = StartReady();
    ::kill(first, SIGKILL);
    session_->Wait(first);
    const pid_t next = StartReady();
    EXPECT_EQ(session_->Count("InitInstance success"), 2u);
    EXPECT_EQ(session_->Count("Another instance was detected and activated."), 0u);
    hub::HubMessageRecord reply{};
    EXPECT_TRUE(hub::SendHubMessage({hub::WM_QUERY_DRIVE_MOUNTED, 10, 0}, &reply, 10000)) << "the new one listens";
    EXPECT_EQ(reply.lParam, 0u);
    ::kill(next, SIGTERM);
    EXPECT_EQ(session_->Wait(next), 0);
}

// Another user reaches neither the program's socket nor its instance.
TEST_F(HubDesktopTest, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const pid_t hub = StartReady();
    const std::filesystem::path socket = hub::HubSocketPath();
    const int result = cvdrv::testing::AsUser(12345, [&] {
        return hub::SendHubMessage({hub::kControlRequestMessage, 0, 1}, nullptr, 5000, socket) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(session_->Count("Exitting due to a message"), 0u);
    // The same request from the user itself is served: nothing is mounted, so the program ends.
    hub::HubMessageRecord reply{};
    ASSERT_TRUE(hub::SendHubMessage({hub::kControlRequestMessage, 0, 1}, &reply, 10000));
    EXPECT_EQ(reply.lParam, 0u);
    EXPECT_EQ(reply.wParam, static_cast<uint32_t>(hub));
    EXPECT_EQ(session_->Wait(hub), 0);
}

// Uninstalling closes the programs that run: `cvsetup stop`, as the
// package's prerm runs it, finds a standard user's program where it listens
// and asks it to close; it ends.
TEST_F(HubDesktopTest, SetupStopClosesAStandardUsersRunningProgram) {
    constexpr uid_t kUser = 4243;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user and to run cvsetup";
    StoreSetting("RunFirstTimeWizard", 1);
    const size_t ready = session_->Count("Hotkeys setting complete");
    const pid_t hub = session_->StartAs(kUser);
    ASSERT_GT(hub, 0);
    ASSERT_TRUE(session_->WaitForLog("Hotkeys setting complete", ready + 1, 120)) << session_->Log();
    // Its answer: 1, go on with the installation.
    EXPECT_EQ(system_test::RunProgram({cv::testing::DistDir() + "/cvsetup", "stop"}), 1);
    EXPECT_EQ(session_->Wait(hub), 0) << session_->Log();
    EXPECT_EQ(session_->Count("Closing due to a message"), 1u) << session_->Log();
}

// SIGTERM is the end of the session: disks dismounted softly, the program ends.
TEST_F(HubDesktopTest, TerminationEndsTheSession) {
    const pid_t hub = StartReady();
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
    EXPECT_EQ(session_->Count("Logoff in progress, dismounting drives..."), 1u) << session_->Log();
}

}  // namespace
}  // namespace cv::hub_test

// The temporary disk program end to end: the driver host and the mount
// service run as root, cvscratch runs as a user the way the session starts
// it (no arguments, no display), and the disk, the moved folders and the
// log are checked from outside.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "client/mount/format_drive.h"
#include "cvscratch/redirect/folder_values.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "platform/sync/named_objects.h"
#include "tests/support/private_mounts.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/scratch_run.h"
#include "tests/system/user_programs.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/sync_file_system.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

// kUser owns the home folder and runs cvscratch; kOther is the second user that must be kept out
// of kUser's disk.
constexpr uid_t kUser = 61431, kOther = 61432;
// Written in plain text onto the mounted disk; the image file's bytes must never contain it.
constexpr const char* kMarker = "CRYVANE-TEMP-PLAINTEXT-7f3a";

// A missing file reads as an empty string.
std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDiskTest : public UserProgramsTest<kUser, kOther> {
protected:
    // Points cvscratch's "Temp handler" log at a file under the state root and leaves an old file
    // in the user's cache folder, which redirection must move aside.
    void SetUp() override {
        UserProgramsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!fs::exists(cv::testing::DistDir() + "/cvscratch")) GTEST_SKIP() << "cvscratch is not built";
        cv::test::MakeRuntimeFolder(kUser);
        cv::test::MakeRuntimeFolder(kOther);
        reg::Key logging;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
        ASSERT_EQ(logging.SetString("Temp handler", log().string()), 0u);
        home_ = programs_.home();
        // Written as the user, so the cache folder and its file belong to the user as a real
        // cache's would.
        WriteAs(kUser, cache() / "old.txt", "old cache");
    }

    fs::path log() const { return root_.path() / "logs" / "scratch.log"; }
    fs::path cache() const { return home_ / ".cache"; }
    fs::path image() const { return home_ / "temp.img"; }
    fs::path drive() const { return LetterFolder('T'); }

    // As returns the lambda's result: 1 when the text did not read back.
    void WriteAs(uid_t uid, const fs::path& file, const std::string& text) {
        ASSERT_EQ(As(uid,
                     [&]() -> uint32_t {
                         std::error_code ec;
                         fs::create_directories(file.parent_path(), ec);
                         std::ofstream(file) << text;
                         // Synced so that the bytes have reached the disk before a test searches
                         // the image file.
                         cv::testing::SyncFileSystemOf(file);
                         return Text(file) == text ? 0 : 1;
                     }),
                  0u);
    }
    // cvscratch as the user, after `settings`; its exit status.
    uint32_t RunScratch(const std::function<void()>& settings) {
        return RunScratchAs(programs_, kUser, home_, settings);
    }
    // A value of the user's hive, read as the user.
    std::string UserValue(const char* key, const char* name) {
        std::string value;
        As(kUser, [&]() -> uint32_t {
            // The session's environment is set first, so the CurrentUser hive read below is the
            // user's own.
            ScratchUserEnvironment(home_);
            const std::string text = ReadFolderText(key, name);
            // The value leaves the lambda through logs/value.txt and is read back here; a failed
            // write reads back as empty.
            std::ofstream(root_.path() / "logs" / "value.txt") << text;
            return 0;
        });
        return Text(root_.path() / "logs" / "value.txt");
    }
    static std::string ReadFolderText(const char* key, const char* name) {
        return volume::ReadRegistryString(reg::Hive::CurrentUser, key, name);
    }
    std::string ScratchLog() const { return Text(log()); }

    fs::path home_;
};

// A first run with new settings must log each step, mount an ext4 disk on T owned by the user with
// mode 0700, create all five folders, link .cache into it with the old cache kept aside, point TMP
// at it, leave the image at 0600, and keep kOther out.
TEST_F(TempDiskTest, ANewDiskHoldsTheFoldersAndOnlyTheUserReadsIt) {
    ASSERT_EQ(RunScratch([this] { NewTempDiskSettings(image(), 64); }), 0u) << ScratchLog();
    const std::string log = ScratchLog();
    for (const char* line :
         {"Restoring default paths...", "Secure Temp is on", "A new disk will be created", "Disk size(mb):64",
          "Mounting the image", "Formatting the image", "Disk successfully created", "Redirecting folders...",
          "Redirecting the folder <Temporary Internet Files>", "Folder <Cookies> has no counterpart here"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    const auto table = ReadMountTable();
    // The mount table is read from outside cvscratch, so the check does not rely on its log.
    const auto mount =
        std::find_if(table.begin(), table.end(), [&](const auto& m) { return m.mount_point == drive(); });
    ASSERT_NE(mount, table.end());
    EXPECT_EQ(mount->type, "ext4");
    struct stat root {};
    ASSERT_EQ(::stat(drive().c_str(), &root), 0);
    EXPECT_EQ(root.st_uid, kUser);
    EXPECT_EQ(root.st_mode & 07777, 0700u);
    for (const char* sub : {"Temp", "Temporary Internet Files", "Cookies", "Favorites", "Recent"}) {
        EXPECT_TRUE(fs::is_directory(drive() / sub)) << sub;
    }
    EXPECT_EQ(fs::read_symlink(cache()), drive() / "Temporary Internet Files");
    EXPECT_EQ(Text(home_ / ".cache.cryvane-kept/old.txt"), "old cache");
    EXPECT_EQ(UserValue(scratch::kEnvironmentKey, "TMP"), (drive() / "Temp").string());
    struct stat imageStat {};
    ASSERT_EQ(::stat(image().c_str(), &imageStat), 0);
    EXPECT_EQ(imageStat.st_mode & 0777, 0600u);

    EXPECT_EQ(As(kOther,
                 [&]() -> uint32_t {
                     DIR* listing = ::opendir(drive().c_str());
                     if (listing != nullptr) ::closedir(listing);
                     // errno is the lambda's result, so the other user's refusal must show up as
                     // EACCES.
                     return listing == nullptr ? uint32_t(errno) : 0;
                 }),
              uint32_t(EACCES));
    // The marker and 8 KiB of fill are synced by WriteAs before the whole image is searched for
    // the marker.
    WriteAs(kUser, drive() / "Temp/secret.txt", std::string(kMarker) + std::string(8192, 'x'));
    EXPECT_EQ(Text(image()).find(kMarker), std::string::npos);
}

TEST_F(TempDiskTest, ASecondRunReusesTheDiskAndADismountedOneIsMadeAfresh) {
    ASSERT_EQ(RunScratch([this] { NewTempDiskSettings(image(), 64); }), 0u);
    WriteAs(kUser, drive() / "Temp/kept.txt", "kept");
    // An empty settings lambda reruns with the settings the first run saved.
    ASSERT_EQ(RunScratch([] {}), 0u);
    EXPECT_NE(ScratchLog().find("A secure disk is already mounted on this letter."), std::string::npos);
    EXPECT_EQ(Text(drive() / "Temp/kept.txt"), "kept");
    EXPECT_EQ(fs::read_symlink(cache()), drive() / "Temporary Internet Files");
    EXPECT_EQ(Text(home_ / ".cache.cryvane-kept/old.txt"), "old cache");

    // Forced dismount as the user, so the next run finds T free and must make a new disk.
    ASSERT_EQ(As(kUser, [] { return Dismount('T', true); }), 0u);
    // The log is removed so the checks below see only the next run's lines.
    fs::remove(log());
    ASSERT_EQ(RunScratch([] {}), 0u);
    EXPECT_NE(ScratchLog().find("Disk successfully created"), std::string::npos) << ScratchLog();
    EXPECT_FALSE(fs::exists(drive() / "Temp/kept.txt"));
}

TEST_F(TempDiskTest, TurnedOffEverythingComesBack) {
    ASSERT_EQ(RunScratch([this] { NewTempDiskSettings(image(), 64); }), 0u);
    fs::remove(log());
    // Turning Temp off must undo every redirection: the log must end with the exit line and
    // nothing more.
    ASSERT_EQ(RunScratch([] { volume::SetTemp(false); }), 0u);
    const std::string log = ScratchLog();
    EXPECT_TRUE(log.ends_with("No folder to be protected. Exit.\n")) << log;
    // symlink_status makes a link to a folder fail this check; only a real folder passes.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache())));
    EXPECT_EQ(Text(cache() / "old.txt"), "old cache");
    // The folder kept aside is gone, because its contents went back into .cache.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".cache.cryvane-kept")));
    EXPECT_EQ(UserValue(scratch::kShellFoldersKey, "Cache"), cache().string());
    // OldPath1 is emptied in the user's hive once the paths are restored.
    EXPECT_EQ(UserValue(volume::kMainKey, "OldPath1"), "");
}

// Bad places for the disk: another user's disk on the letter, a link
// planted at the image's name. Nothing is touched, the folders stay home.
TEST_F(TempDiskTest, AForeignDiskOrAPlantedLinkIsRefused) {
    // A disk of kOther's, mounted on T before the user's run, makes the letter unusable for
    // kUser's new disk.
    const fs::path foreign = root_.path() / "foreign.img";
    MakeImageFile(foreign, "other's password", 8 << 20);
    // The image is handed to kOther so that kOther can mount it.
    ASSERT_EQ(::chown(foreign.c_str(), kOther, kOther), 0);
    ASSERT_EQ(As(kOther, [&] { return MountImage('T', foreign, "other's password", false); }), 0u);
    ASSERT_EQ(RunScratch([this] { NewTempDiskSettings(image(), 64); }), 0u);
    EXPECT_NE(ScratchLog().find("belongs to another user"), std::string::npos) << ScratchLog();
    EXPECT_NE(ScratchLog().find("Failed to set temp."), std::string::npos);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache())));
    // T must be free again before the planted-link case below runs.
    ASSERT_EQ(As(kOther, [] { return Dismount('T', true); }), 0u);

    const fs::path victim = home_ / "victim.txt";
    WriteAs(kUser, victim, "precious");
    // A link at the image's name points at the user's file; the rerun must fail on it, leaving
    // both the file and the link as they were.
    ASSERT_EQ(As(kUser, [&]() -> uint32_t { return ::symlink(victim.c_str(), image().c_str()) == 0 ? 0 : 1; }), 0u);
    fs::remove(log());
    ASSERT_EQ(RunScratch([] {}), 0u);
    EXPECT_NE(ScratchLog().find("CreateFile failed"), std::string::npos) << ScratchLog();
    EXPECT_EQ(Text(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(image()));
}

// Bad settings: each gets its log line and the error message, no file is
// touched, nothing is mounted and the folders stay home.
TEST_F(TempDiskTest, BadSettingsTouchNothing) {
    // A folder and a fifo named like images check that only a regular file is taken as the image.
    const fs::path folder = home_ / "a folder.img", fifo = home_ / "a fifo.img";
    ASSERT_EQ(
        As(kUser,
           [&]() -> uint32_t { return fs::create_directory(folder) && ::mkfifo(fifo.c_str(), 0600) == 0 ? 0 : 1; }),
        0u);
    // Each case gives a bad image path or size and the log line it must cause.
    const struct {
        const char* name;
        std::string image;
        uint32_t size;
        const char* line;
    } cases[] = {
        {"size 0", image().string(), 0, "Invalid disk size"},
        {"no file name", "", 64, "Invalid file name"},
        {"relative", "temp.img", 64, "Invalid file name"},
        {"on the disk", (drive() / "temp.img").string(), 64, "Invalid file name"},
        {"a folder", folder.string(), 64, "CreateFile failed"},
        {"a fifo", fifo.string(), 64, "CreateFile failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is removed before each case so one case's lines never satisfy another's check.
        fs::remove(log());
        ASSERT_EQ(RunScratch([&] { NewTempDiskSettings(c.image, c.size); }), 0u);
        const std::string text = ScratchLog();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("Failed to set temp."), std::string::npos);
        EXPECT_EQ(MountMap(), 0u);
        // The default image path must stay absent, since no case creates its file.
        EXPECT_FALSE(fs::exists(image()));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache())));
    }
}

// A user hive that cannot be parsed is never rewritten: nothing is done.
TEST_F(TempDiskTest, AnUnparsableHiveIsLeftAsItIs) {
    // The user hive's file, filled with text that does not parse; after the run it must still hold
    // the same bytes.
    const fs::path hive = home_ / ".config/cryvane/user.reg";
    const std::string garbage = "not a hive\n[\n";
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     fs::create_directories(hive.parent_path());
                     std::ofstream(hive) << garbage;
                     return 0;
                 }),
              0u);
    ASSERT_EQ(RunScratch([] {}), 0u);
    EXPECT_EQ(Text(hive), garbage);
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_TRUE(ScratchLog().ends_with("No folder to be protected. Exit.\n")) << ScratchLog();
}

// While another run of the user holds the run mutex, a run does nothing.
TEST_F(TempDiskTest, OneRunAtATime) {
    // Runs as kUser until Finish, creating the run mutex as its owner; it returns 1 when the mutex
    // could not be created.
    UserProcess holder(kUser, [](const std::function<bool()>& stopping) -> uint32_t {
        const auto mutex = sync::CreateMutex("Local\\CryvaneTempDiskRun", true);
        while (!stopping()) ::usleep(10000);
        return mutex != nullptr ? 0 : 1;
    });
    ::usleep(300000);  // it holds the mutex by now
    ASSERT_EQ(RunScratch([this] { NewTempDiskSettings(image(), 64); }), 0u);
    EXPECT_NE(ScratchLog().find("Another run of the temporary disk program is under way"), std::string::npos)
        << ScratchLog();
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_FALSE(fs::exists(image()));
    // 0 shows the holder really had the mutex during the run above.
    EXPECT_EQ(holder.Finish(), 0u);
}

// A folder as the mount point: the disk is formatted there and holds the
// folders like a letter's. Only the disk's owner may format it again.
TEST_F(TempDiskTest, AFolderMountPointIsFormattedAndHoldsTheFolders) {
    // A folder in the user's home takes the place of letter T as the mount point.
    const fs::path folder = home_ / "tempdisk";
    ASSERT_EQ(RunScratch([&] {
                  NewTempDiskSettings(image(), 16);
                  volume::SetTempDriveFolder(folder.string());
              }),
              0u);
    const std::string log = ScratchLog();
    EXPECT_NE(log.find("Disk successfully created"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to set temp."), std::string::npos) << log;
    const auto table = ReadMountTable();
    const auto mount = std::find_if(table.begin(), table.end(), [&](const auto& m) { return m.mount_point == folder; });
    ASSERT_NE(mount, table.end());
    EXPECT_EQ(mount->type, "ext4");
    struct stat root {};
    ASSERT_EQ(::stat(folder.c_str(), &root), 0);
    EXPECT_EQ(root.st_uid, kUser);
    EXPECT_EQ(root.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::read_symlink(cache()), folder / "Temporary Internet Files");
    WriteAs(kUser, folder / "Temp/kept.txt", "kept");

    // The lambda turns a true result of FormatDrive into 1 and false into 0. kOther's call must
    // give 1 and keep the file; the owner's must give 0 and erase it.
    const auto format = [&] {
        return volume::FormatDrive(folder.c_str(), u"EXT4", u"TEMP", true, 0, nullptr) ? 1u : 0u;
    };
    EXPECT_EQ(As(kOther, format), 1u);
    EXPECT_EQ(Text(folder / "Temp/kept.txt"), "kept");
    EXPECT_EQ(As(kUser, format), 0u);
    EXPECT_FALSE(fs::exists(folder / "Temp/kept.txt"));
}

// The driver host's mkfs.ext4 replaced by one that fails (bound over it in a
// mount namespace of this test's own, which the services it starts share).
class TempDiskFailingMkfsTest : public TempDiskTest {
protected:
    // The real tool's path is resolved, the private mount namespace entered and the failing script
    // bound over the tool, all before the base SetUp. The services it starts then share the
    // namespace and see only the script.
    void SetUp() override {
        // weakly_canonical follows links, so the bind covers the file that is really run.
        const std::string tool = fs::weakly_canonical("/usr/sbin/mkfs.ext4").string();
        if (const std::error_code error = cv::testing::EnterPrivateMountNamespace()) {
            GTEST_SKIP() << "no mount namespace of our own: " << error.message();
        }
        char folder[] = "/tmp/cvmkfs.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fake_ = fs::path(folder) / "mkfs.ext4";
        std::ofstream(fake_) << "#!/bin/sh\necho 'mkfs.ext4: injected failure' >&2\nexit 1\n";
        // Owner rwx and exec for group and others, so the services, whatever user they run as, can
        // run the script.
        fs::permissions(fake_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        ASSERT_EQ(::mount(fake_.c_str(), tool.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        tool_ = tool;
        TempDiskTest::SetUp();
    }
    void TearDown() override {
        TempDiskTest::TearDown();
        // Runs after the base TearDown, once the services are stopped; an empty tool_ means there
        // is nothing to unmount.
        RestoreMkfs();
        if (!fake_.empty()) fs::remove_all(fake_.parent_path());
    }
    void RestoreMkfs() {
        // tool_ is cleared only when the unmount worked, which the test checks after calling this.
        if (!tool_.empty() && ::umount2(tool_.c_str(), 0) == 0) tool_.clear();
    }

    fs::path fake_;
    std::string tool_;
};

// A failing mkfs: the run fails cleanly (the disk is dismounted by force
// before its image is deleted, the folders stay home, the tool's words are
// logged), and the next run, with a working tool, is a clean new disk.
TEST_F(TempDiskFailingMkfsTest, TheRunFailsCleanlyAndTheNextIsClean) {
    // With the failing tool the run still exits with 0; the failure shows only in the log and in
    // what is left on disk.
    ASSERT_EQ(RunScratch([this] { NewTempDiskSettings(image(), 16); }), 0u);
    std::string text = ScratchLog();
    for (const char* line :
         {"Output: mkfs.ext4: injected failure", "Done: Error=Yes", "FormatDrive failed", "Failed to set temp."}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // The disk was dismounted and its image deleted, so neither a mount nor the file is left.
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_FALSE(fs::exists(image()));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache())));
    EXPECT_EQ(Text(cache() / "old.txt"), "old cache");

    // From here on the real mkfs.ext4 is back, so the next run must succeed.
    RestoreMkfs();
    ASSERT_TRUE(tool_.empty());
    fs::remove(log());
    // Reruns with the settings saved by the failed run; nothing of that run may get in the way of
    // the new disk.
    ASSERT_EQ(RunScratch([] {}), 0u);
    text = ScratchLog();
    EXPECT_NE(text.find("Disk successfully created"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to set temp."), std::string::npos) << text;
    EXPECT_EQ(fs::read_symlink(cache()), drive() / "Temporary Internet Files");
}

}  // namespace
}  // namespace cv::system_test

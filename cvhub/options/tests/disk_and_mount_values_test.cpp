// The option pages' logic without widgets: the temporary disk's Apply and
// its image checks, the dismounting values, the automatic-mount list's
// edits, each against the program's own readers under a fresh state root.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cvhub/common/program_flags.h"
#include "cvhub/options/automount_options.h"
#include "cvhub/options/dismount_options.h"
#include "cvhub/options/option_numbers.h"
#include "cvhub/options/temp_disk_options.h"
#include "platform/base/win32_errors.h"
#include "tests/support/as_user.h"
#include "tests/support/file_faults.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/helpers/autorun.h"
#include "volume/helpers/mount_point.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using volume::testing::RecordingBoxes;

// A home of the unprivileged user's own in the state root, made its
// configuration folder once the body runs as that user.
fs::path PrepareNobodyHome(const fs::path& root) {
    // The home is handed to nobody so that user can create the images and the configuration there.
    const fs::path home = root / "nobody";
    fs::create_directories(home);
    EXPECT_EQ(::chown(home.c_str(), cvdrv::testing::kNobody, cvdrv::testing::kNobody), 0);
    return home;
}

// HOME decides where the default image goes and XDG_CONFIG_HOME where the settings go, so both
// move into nobody's home.
void EnterNobodyHome(const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
}

// Only digits are accepted, and only up to the given count. An empty text, a sign, a leading space
// or "1000" for three digits all give nullopt, while "99999" fits five digits.
TEST(OptionNumber, TakesOnlyDigitsUpToTheFieldsLength) {
    const struct {
        const char* text;
        int digits;
        std::optional<uint32_t> value;
    } cases[] = {
        {"", 3, std::nullopt},
        {"0", 3, 0u},
        {"10", 3, 10u},
        {"999", 3, 999u},
        {"1000", 3, std::nullopt},
        {"1a", 3, std::nullopt},
        {"-1", 3, std::nullopt},
        {" 5", 3, std::nullopt},
        {"99999", 5, 99999u},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseOptionNumber(c.text, c.digits), c.value) << c.text;
}

class TempDiskApplyTest : public volume::testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        fs::create_directories(root() / "home");
        // shown_ plays the part of what the page showed when it was made; tests reload it after
        // each stored change.
        shown_ = LoadTempDiskValues();
    }
    // A new 2 MB disk at T: in the home folder's "scratch.grd".
    TempDiskValues NewDisk() const {
        TempDiskValues now = shown_;
        now.on = true;
        now.mountPoint = "T:";
        now.previousDisk = false;
        now.sizeMb = 2;
        now.fileName = (root() / "home/scratch.grd").string();
        now.folders = 0b10001;
        return now;
    }
    TempDiskApplyResult Apply(const TempDiskValues& now) {
        TempDiskApplyHooks hooks;
        // Records whether the temporary disk was already stored when start at logon was switched
        // on, so tests can check the order of these steps.
        hooks.startWithSystem = [this] {
            autostartSawTemp_ = volume::GetTemp();
            ++autostarts_;
            return 0u;
        };
        // Records each write (true) or delete (false), and returns sessionStartError_ as the Win32
        // error.
        hooks.sessionStart = [this](bool on) {
            sessionStarts_.push_back(on);
            sessionStartSawTemp_ = volume::GetTemp();
            return sessionStartError_;
        };
        return ApplyTempDisk(shown_, now, hooks);
    }

    TempDiskValues shown_;
    RecordingBoxes boxes_;
    int autostarts_ = 0;
    bool autostartSawTemp_ = false;
    std::vector<bool> sessionStarts_;
    bool sessionStartSawTemp_ = false;
    uint32_t sessionStartError_ = 0;
};

TEST_F(TempDiskApplyTest, DefaultsAndEnablingFollowTheSwitchAndTheDiskChoice) {
    TempDiskValues values;
    CompleteTempDiskValues(values);
    // While the disk is off, completion changes nothing, not even the empty name.
    EXPECT_EQ(values, TempDiskValues{}) << "nothing completed while the disk is off";
    values.on = true;
    CompleteTempDiskValues(values);
    EXPECT_EQ(values.fileName, (root() / "home/cvscratch.grd").string());
    EXPECT_EQ(values.sizeMb, kDefaultTempSizeMb);
    EXPECT_TRUE(TempDiskEnablingOf(values).details);
    EXPECT_TRUE(TempDiskEnablingOf(values).size);
    values.previousDisk = true;
    // A previous disk disables only the size; the details stay enabled while the disk is on.
    EXPECT_FALSE(TempDiskEnablingOf(values).size);
    values.on = false;
    EXPECT_FALSE(TempDiskEnablingOf(values).details);
}

TEST_F(TempDiskApplyTest, ANewDiskIsStoredReservedAndOnlyThenStartsAtLogon) {
    const TempDiskValues now = NewDisk();
    const TempDiskApplyResult result = Apply(now);
    ASSERT_TRUE(result.accepted);
    EXPECT_TRUE(result.runPrograms);
    EXPECT_FALSE(result.runScratch);
    EXPECT_EQ(LoadTempDiskValues(), now);
    EXPECT_EQ(autostarts_, 1);
    // The hook saw GetTemp already true, so the values were stored before start at logon.
    EXPECT_TRUE(autostartSawTemp_) << "start at logon only after the values are stored";
    EXPECT_EQ(sessionStarts_, std::vector<bool>{true});
    EXPECT_TRUE(sessionStartSawTemp_);
    struct stat info {};
    ASSERT_EQ(::stat(now.fileName.c_str(), &info), 0);
    // 2 MB is 2 × 1048576 = 2097152 bytes. The allocated blocks × 512 must reach that size, so the
    // file is not sparse.
    EXPECT_EQ(uint64_t(info.st_size), 2u * 1048576u);
    EXPECT_GE(uint64_t(info.st_blocks) * 512u, 2u * 1048576u) << "the space is reserved";
    // The new image is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(TempDiskApplyTest, SwitchingOffStoresAndRunsTheTemporaryDiskProgramToo) {
    ASSERT_TRUE(Apply(NewDisk()).accepted);
    shown_ = LoadTempDiskValues();
    TempDiskValues now = shown_;
    now.on = false;
    const TempDiskApplyResult result = Apply(now);
    ASSERT_TRUE(result.accepted);
    EXPECT_TRUE(result.runPrograms);
    EXPECT_TRUE(result.runScratch);
    EXPECT_FALSE(volume::GetTemp());
    // autostarts_ stays at 1 from the first Apply; switching off does not call startWithSystem
    // again.
    EXPECT_EQ(autostarts_, 1) << "switching off leaves start at logon alone";
    EXPECT_EQ(sessionStarts_, (std::vector<bool>{true, false})) << "the session start goes with the disk";
}

TEST_F(TempDiskApplyTest, ASessionStartThatCannotBeWrittenIsToldWithItsReason) {
    // With kAccessDenied, the box is expected to carry "Error 5".
    sessionStartError_ = win32::kAccessDenied;
    const TempDiskApplyResult result = Apply(NewDisk());
    // A failed session-start entry does not undo the stored values; it is only reported.
    EXPECT_TRUE(result.accepted) << "the values are stored";
    EXPECT_TRUE(volume::GetTemp());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text.rfind("STR_TEMP_DISK_NO_SESSION_START", 0), 0u) << boxes_.shown[0].text;
    EXPECT_NE(boxes_.shown[0].text.find("Error 5"), std::string::npos) << boxes_.shown[0].text;

    // Off: an entry that is already gone, or cannot go, is no news to the user.
    shown_ = LoadTempDiskValues();
    TempDiskValues off = shown_;
    off.on = false;
    // Neither a missing entry nor a refused deletion adds a box when switching off.
    for (const uint32_t error : {win32::kFileNotFound, win32::kAccessDenied}) {
        sessionStartError_ = error;
        EXPECT_TRUE(Apply(off).accepted);
    }
    EXPECT_EQ(boxes_.shown.size(), 1u);
}

TEST_F(TempDiskApplyTest, NothingChangedDoesNothing) {
    // Applying the values that were shown runs nothing and touches no session entry.
    const TempDiskApplyResult result = Apply(shown_);
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.runPrograms);
    EXPECT_TRUE(sessionStarts_.empty());
}

TEST_F(TempDiskApplyTest, AnExistingFileNamedAnewIsUsedOnlyAfterYesAndNeverResized) {
    TempDiskValues now = NewDisk();
    WriteFile(now.fileName, "the user's own data");
    // The same existing file is asked about each time. No refuses and stores nothing; Yes stores
    // the values. The content is never changed.
    for (const int answer : {volume::kIdNo, volume::kIdYes}) {
        boxes_.Answer(answer);
        const TempDiskApplyResult result = Apply(now);
        EXPECT_EQ(result.accepted, answer == volume::kIdYes);
        EXPECT_EQ(ReadFile(now.fileName), "the user's own data");
        EXPECT_EQ(volume::GetTemp(), answer == volume::kIdYes);
        EXPECT_EQ(result.runPrograms, answer == volume::kIdYes) << "nothing runs on a refused Apply";
    }
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"STR_TEMP_DISK_FILE_EXISTS", "STR_TEMP_DISK_FILE_EXISTS"}));
    // Only the accepted round switched on start at logon.
    EXPECT_EQ(autostarts_, 1);

    // The same file again, with another size: no question, still not resized.
    shown_ = LoadTempDiskValues();
    // The file is now the stored one, so it is not asked about again, and the new size of 7 does
    // not resize it.
    now.sizeMb = 7;
    EXPECT_TRUE(Apply(now).accepted);
    EXPECT_EQ(ReadFile(now.fileName), "the user's own data");
    EXPECT_EQ(boxes_.shown.size(), 2u);
}

TEST_F(TempDiskApplyTest, AnImageThatIsNoPlainFileOutsideTheDiskIsRefused) {
    fs::create_directories(root() / "home/folder");
    ASSERT_EQ(::mkfifo((root() / "home/fifo").c_str(), 0600), 0);
    WriteFile(root() / "home/target.grd", "x");
    fs::create_symlink(root() / "home/target.grd", root() / "home/link.grd");
    // A name inside the directory where T: itself is mounted, which the disk would hold.
    const fs::path onDisk = fs::path(volume::MountPointPath([] {
                                volume::MountPoint point;
                                point.Parse("T:");
                                return point;
                            }())) /
                            "image.grd";
    const std::string names[] = {(root() / "home/folder").string(),
                                 (root() / "home/fifo").string(),
                                 (root() / "home/link.grd").string(),
                                 "/dev/null",
                                 "relative.grd",
                                 onDisk.string()};
    // Each name is refused with focus on 1242 and one bad-file box, and nothing is stored.
    for (const std::string& name : names) {
        TempDiskValues now = NewDisk();
        now.fileName = name;
        boxes_.shown.clear();
        const TempDiskApplyResult result = Apply(now);
        EXPECT_FALSE(result.accepted) << name;
        EXPECT_EQ(result.focus, 1242) << name;
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"STR_TEMP_DISK_BAD_FILE"}) << name;
        EXPECT_FALSE(volume::GetTemp()) << name;
    }
    // No round was accepted, so start at logon was never switched on.
    EXPECT_EQ(autostarts_, 0);
}

TEST_F(TempDiskApplyTest, APreviousDiskMustBeThereAndAnEmptyNameOrSizeKeepsThePage) {
    TempDiskValues now = NewDisk();
    now.previousDisk = true;
    now.sizeMb = 0;
    // A previous disk whose file is missing is refused with its own box.
    EXPECT_FALSE(Apply(now).accepted);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"STR_CREATE_TEMP_DISK_NOT_EXIST"});
    WriteFile(now.fileName, "an old disk");
    EXPECT_TRUE(Apply(now).accepted);
    EXPECT_TRUE(volume::GetTempOldDisk());

    shown_ = LoadTempDiskValues();
    TempDiskValues noSize = NewDisk();
    noSize.fileName = (root() / "home/other.grd").string();
    noSize.sizeMb = 0;
    // A new disk without a size keeps the page with the focus on the size.
    EXPECT_EQ(Apply(noSize).focus, 1241);
    TempDiskValues noName = NewDisk();
    noName.fileName.clear();
    EXPECT_EQ(Apply(noName).focus, 1242);
    // The refused Apply did not create the image.
    EXPECT_FALSE(fs::exists(noSize.fileName));
}

TEST_F(TempDiskApplyTest, AFullDiskIsToldAndTheFileThisApplyMadeIsRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path small = root() / "small";
    fs::create_directories(small);
    // A 1 MB tmpfs cannot hold the 5 MB image that follows.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount here";
    TempDiskValues now = NewDisk();
    now.fileName = (small / "scratch.grd").string();
    now.sizeMb = 5;
    const TempDiskApplyResult result = Apply(now);
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.focus, 1241);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"STR_CREATE_TEMP_DISK_FULL"});
    EXPECT_FALSE(volume::GetTemp());
    EXPECT_EQ(autostarts_, 0);
}

TEST_F(TempDiskApplyTest, AUserWhoMayNotWriteThePageFileValueIsToldAndKeepsTheRest) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const fs::path home = PrepareNobodyHome(root());
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [&] {
        EnterNobodyHome(home);
        RecordingBoxes boxes;
        TempDiskValues now = shown_;
        now.clearPageFile = !shown_.clearPageFile;
        // Empty hooks: start at logon is left alone, and only the page-file value is tried.
        const TempDiskApplyResult refused = ApplyTempDisk(shown_, now, {});
        // The refusal asks for the box to be put back and the focus on 1236.
        if (refused.accepted || !refused.restoreClearPageFile || refused.focus != 1236) return 1;
        if (boxes.Texts() != std::vector<std::string>{"STR_CANT_WRITE_REGISTRY"}) return 2;
        // The user's own values and his own session start need nobody else:
        // no box, and the entry runs the program folder's cvscratch.
        boxes.shown.clear();
        TempDiskValues own = NewDisk();
        own.fileName = (home / "scratch.grd").string();
        // The machine's entries are not written (false); the user's own entry runs
        // "/opt/cryvane"'s cvscratch.
        const TempDiskApplyResult stored = ApplyTempDisk(shown_, own, DefaultTempDiskApplyHooks(false, "/opt/cryvane"));
        if (!stored.accepted || !volume::GetTemp() || !fs::exists(own.fileName)) return 3;
        if (!boxes.shown.empty()) return 4;
        if (!volume::IsAutorunValue(reg::Hive::CurrentUser, kScratchSessionEntry, "/opt/cryvane/cvscratch")) return 5;
        TempDiskValues off = LoadTempDiskValues();
        const TempDiskValues shownOn = off;
        off.on = false;
        // Switching off must delete the user's entry file.
        if (!ApplyTempDisk(shownOn, off, DefaultTempDiskApplyHooks(false, "/opt/cryvane")).accepted) return 6;
        return fs::exists(volume::AutorunEntryPath(reg::Hive::CurrentUser, kScratchSessionEntry)) ? 7 : 0;
    });
    EXPECT_EQ(result, 0);
}

// A user's change of the temporary disk is saved whole or not at all: with
// the hive's rewrite failing at any point, the stored values are either the
// new ones, or the old ones (and the user is told).
TEST_F(TempDiskApplyTest, AFailedSaveLeavesTheUsersOldValuesWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const fs::path home = PrepareNobodyHome(root());
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [&] {
        EnterNobodyHome(home);
        using volume::testing::Call;
        volume::testing::FaultGuard faults;
        const fs::path older = home / "older.grd";
        const fs::path image = home / "image.grd";
        for (const fs::path& file : {older, image}) WriteFile(file, std::string(1024, 'x'));
        // Positional order: clearPageFile, on, mountPoint, previousDisk, sizeMb, fileName,
        // folders. now picks a previous disk, so its image already exists.
        const TempDiskValues old{false, true, "T:", false, 7, older.string(), 0b00001};
        TempDiskValues now{false, true, "/media/scratch", true, 0, image.string(), 0b10010};
        // The nth rename fails with EIO, for n from 1 to 6, so each rename the save makes fails in
        // turn; every round must leave either the new values or the old ones whole.
        for (int nth = 1; nth <= 6; ++nth) {
            if (volume::SetTempDiskSettings(
                    {old.on, old.previousDisk, old.sizeMb, old.fileName, old.mountPoint, old.folders, 0b11111}) != 0) {
                return 1;
            }
            const TempDiskValues shown = LoadTempDiskValues();
            if (shown != old) return 2;
            RecordingBoxes boxes;
            volume::testing::FailCall(Call::kRename, nth, EIO);
            // Both hooks succeed, so only the failing rename can refuse the Apply.
            const TempDiskApplyResult applied = ApplyTempDisk(shown, now, {[] { return 0u; }, [](bool) { return 0u; }});
            volume::testing::ClearFaults();
            const TempDiskValues stored = LoadTempDiskValues();
            // The return code names which rename's failure left mixed values.
            if (applied.accepted && stored != now) return 10 + nth;
            if (!applied.accepted && stored != old) return 20 + nth;
            if (!applied.accepted && boxes.Texts() != std::vector<std::string>{"STR_CANT_WRITE_REGISTRY"}) return 30;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

class DismountValuesTest : public volume::testing::UserRootTest {
protected:
    RecordingBoxes boxes_;
};

TEST_F(DismountValuesTest, TheIdleBoxAndTheLockBoxCarryTheirFields) {
    DismountValues values;
    values.idle = true;
    // Over empty minutes the idle box gives "10"; a typed "25" stays.
    OnIdleBoxClicked(values);
    EXPECT_EQ(values.minutes, "10");
    values.minutes = "25";
    OnIdleBoxClicked(values);
    EXPECT_EQ(values.minutes, "25");
    values.lockScreen = false;
    values.lockIfMounted = true;
    // Clearing the lock-screen box also clears lockIfMounted.
    OnLockScreenClicked(values);
    EXPECT_FALSE(values.lockIfMounted);
    // Without a device, the removal box is disabled but the minutes field stays enabled.
    const DismountEnabling noDevice = DismountEnablingOf(values, false);
    EXPECT_FALSE(noDevice.redBtn);
    EXPECT_TRUE(noDevice.minutes);
}

TEST_F(DismountValuesTest, MinutesThatAreNoTimeKeepThePageBeforeAnythingIsStored) {
    DismountValues shown = LoadDismountValues(true);
    for (const char* minutes : {"", "0", "00", "1x"}) {
        DismountValues now = shown;
        now.idle = true;
        now.minutes = minutes;
        // dismountRun is flipped so that any storing would show in GetDismountRun.
        now.dismountRun = !shown.dismountRun;
        const DismountApplyResult result = ApplyDismount(shown, now);
        EXPECT_FALSE(result.accepted) << minutes;
        EXPECT_EQ(result.focus, kIdleMinutesEdit) << minutes;
        EXPECT_EQ(volume::GetDismountRun(), shown.dismountRun) << "nothing stored: " << minutes;
    }
}

TEST_F(DismountValuesTest, ValuesAreStoredClampedAndTheirServicesRestarted) {
    const DismountValues shown = LoadDismountValues(true);
    DismountValues now = shown;
    now.idle = true;
    now.minutes = "15";
    now.redBtn = true;
    now.delay = "12000";  // typed elsewhere than in the four-digit field
    now.dismountRun = true;
    now.lockScreen = true;
    now.lockIfMounted = true;
    const DismountApplyResult result = ApplyDismount(shown, now);
    ASSERT_TRUE(result.accepted);
    EXPECT_TRUE(result.restartIdleTimer);
    EXPECT_TRUE(result.rearmWatcher);
    // "12000" is beyond the four-digit field and is stored clamped to 9999.
    EXPECT_EQ(result.shown.delay, "9999");
    EXPECT_EQ(result.stored, result.shown);
    EXPECT_EQ(LoadDismountValues(true), result.shown);
    EXPECT_EQ(volume::GetRedBtnTime(), 9999u);

    // The box cleared: the timeout goes to 0 and the field is emptied.
    DismountValues off = result.stored;
    off.idle = false;
    // Clearing the idle box stores 0, empties the field and restarts the idle timer, but does not
    // rearm the watcher.
    const DismountApplyResult cleared = ApplyDismount(result.stored, off);
    EXPECT_TRUE(cleared.restartIdleTimer);
    EXPECT_EQ(cleared.shown.minutes, "");
    EXPECT_EQ(volume::GetTimeout(), 0u);
    EXPECT_FALSE(cleared.rearmWatcher);
}

TEST_F(DismountValuesTest, AUserWhoMayNotWriteMachineValuesIsToldAndTheBoxPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [] {
        RecordingBoxes boxes;
        const DismountValues shown = LoadDismountValues(true);
        DismountValues now = shown;
        now.dismountRun = !shown.dismountRun;
        const DismountApplyResult refused = ApplyDismount(shown, now);
        // The refused value is put back in result.shown and the focus goes to its box.
        if (refused.accepted || refused.focus != kDismountRunBox) return 1;
        if (refused.shown.dismountRun != shown.dismountRun) return 2;
        return boxes.Texts() == std::vector<std::string>{"STR_CANT_WRITE_REGISTRY"} ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
}

class AutoMountOptionsTest : public volume::testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        image_ = (root() / "disk.grd").string();
        WriteFile(image_, std::string(4096, 'x'));
    }
    // The dialog names the image and T:; the key's object is `signature`.
    AutoMountHooks Hooks(const std::string& signature) {
        // The first hook stands for the dialog: it names the image and T: and accepts.
        return {[this](AutoMountEntry& entry) {
                    entry.File = image_;
                    entry.MountPointName = "T:";
                    return true;
                },
                [this, signature](const std::string&, std::string& out) {
                    suspendedDuringLookUp_ = OptionsOpenFlag();
                    out = signature;
                    return !signature.empty();
                }};
    }

    std::string image_;
    bool suspendedDuringLookUp_ = false;
    RecordingBoxes boxes_;
};

TEST_F(AutoMountOptionsTest, AnEntryIsAddedOnlyWithTheKeyObjectThatOpensItsImage) {
    SetOptionsOpenFlag(false);
    AutoMountOptions options(true);
    boxes_.Answer(volume::kIdOk);
    // OK is answered to the insert-key box, but the look-up finds nothing.
    EXPECT_EQ(options.Add(Hooks("")), -1) << "no object opens the image";
    EXPECT_TRUE(suspendedDuringLookUp_);
    EXPECT_FALSE(OptionsOpenFlag()) << "the suspension ends";
    boxes_.Answer(volume::kIdCancel);
    EXPECT_EQ(options.Add(Hooks("token:Ikey")), -1) << "the key was not inserted";
    boxes_.Answer(volume::kIdOk);
    // 0 is the index of the added entry.
    EXPECT_EQ(options.Add(Hooks("token:Ikey")), 0);
    AutoMountList stored;
    stored.Load();
    ASSERT_EQ(stored.Size(), 1u);
    EXPECT_EQ(stored.Entries()[0].CheckParamText(), "token:Ikey");
    EXPECT_EQ(stored.Entries()[0].File, image_);
    // Each of the three attempts asked for the key once.
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>(3, "STR_AUTOMOUNTLIST_INSERTKEY_MESSAGE"));

    boxes_.Answer(volume::kIdOk);
    // A second entry identical to the first is refused with the checksum error's caption.
    EXPECT_EQ(options.Add(Hooks("token:Ikey")), -1) << "the same entry twice";
    EXPECT_EQ(boxes_.shown.back().caption, "STR_AUTOMOUNTLIST_CHKSUM_ERROR_TITLE");
    EXPECT_TRUE(options.Remove(0));
    stored.Load();
    EXPECT_EQ(stored.Size(), 0u);
}

TEST_F(AutoMountOptionsTest, AnImageThatCannotBeReadIsRefusedBeforeTheKeyIsAskedFor) {
    AutoMountOptions options(true);
    fs::remove(image_);
    // With the image gone, only the format box appears and the key is never asked for.
    EXPECT_EQ(options.Add(Hooks("token:Ikey")), -1);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"STR_AUTOMOUNTLIST_INVALID_FORMAT_MESSAGE"});
}

TEST_F(AutoMountOptionsTest, TheSwitchIsStoredAndShownOffWithoutADevice) {
    AutoMountOptions options(true);
    EXPECT_TRUE(options.enabled());
    options.SetEnabled(false);
    EXPECT_TRUE(options.Changed());
    EXPECT_TRUE(options.Apply());
    EXPECT_FALSE(volume::GetAutomountEnabled());
    EXPECT_FALSE(options.Changed());
    ASSERT_EQ(volume::SetDisableAutomount(false), 0u);
    // A page built without a device shows the switch off even though the stored value is on.
    EXPECT_FALSE(AutoMountOptions(false).enabled());
}

TEST_F(AutoMountOptionsTest, AUserWhoMayNotWriteTheListIsToldAndTheListPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    ::chmod(image_.c_str(), 0644);
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [this] {
        RecordingBoxes boxes;
        boxes.Answer(volume::kIdOk);
        AutoMountOptions options(true);
        if (options.Add(Hooks("token:Ikey")) != -1 || options.list().Size() != 0) return 1;
        if (boxes.Texts().back() != "STR_CANT_WRITE_REGISTRY") return 2;
        options.SetEnabled(false);
        // A refused Apply also puts the switch back on.
        if (options.Apply() || options.enabled() != true) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace cv::hub

// Mounting from the program without the dialog's widgets: the image named
// on the command line (its parameters, and paths refused or ignored), and
// the permanent images at start-up (mounted, skipped, told, renumbered).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "cvhub/mount/mount_dialog.h"
#include "cvhub/operations/mount_operations.h"
#include "tests/support/scoped_state_root.h"
#include "platform/mountmgr/volume_name.h"
#include "platform/volumes/volume_names.h"
#include "tests/support/recording_boxes.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub {
namespace {

// The drive-mask bit of a letter, with A as bit 0; for example, Bit('C') is 1 << 2, which is 4.
constexpr uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

class FakeDriver : public MountDriver {
public:
    // Every mount succeeds, and only the image equal to mounted counts as already mounted.
    int Mount(const volume::MountRequest&) override { return volume::kDriveOk; }
    bool IsImageMounted(const std::string& path) override { return path == mounted; }
    uint32_t MountedDrivesMask() override { return ours; }
    uint32_t LogicalDrives() override { return system; }
    std::string StatusName(int) override { return {}; }

    std::string mounted;
    uint32_t ours = 0;
    // By default the system holds A: to C: and this driver holds no letter.
    uint32_t system = Bit('A') | Bit('B') | Bit('C');
};

// Stands in for the mount dialog: records what it was opened with and
// answers mounted unless the image is in `failing`; a mount uses what it
// was opened with, changed by `edit` as a user would change the dialog.
struct RecordingDialog {
    std::vector<std::optional<MountParams>> runs;
    std::string failing;
    // The default edit mounts with exactly the parameters the dialog was opened with.
    std::function<MountDialogResult(MountParams)> edit = [](MountParams used) {
        return MountDialogResult{kMountDialogMounted, used};
    };

    MountDialogRunner Runner() {
        return [this](const MountParams* params) {
            // A null parameter pointer is recorded as nullopt, so a test can tell the
            // parameterless dialog apart from one opened with parameters.
            runs.push_back(params != nullptr ? std::optional<MountParams>(*params) : std::nullopt);
            if (params == nullptr) return MountDialogResult{kMountDialogMounted, std::nullopt};
            // The failing image is answered as cancelled, which MountPermanent must then tell the
            // user.
            if (params->imagePath == failing) return MountDialogResult{kMountDialogCancelled, std::nullopt};
            return edit(*params);
        };
    }
};

class MountOperationsTest : public ::testing::Test {
protected:
    // Writes a small file so that the path exists as a regular file.
    std::string MakeImage(const char* name) {
        std::string path = (root_.path() / name).string();
        std::ofstream(path) << "image";
        return path;
    }

    test::ScopedStateRoot root_;
    volume::testing::RecordingBoxes boxes_;
    FakeDriver driver_;
    RecordingDialog dialog_;
};

TEST_F(MountOperationsTest, ShowMountDialogTellsWhetherSomethingWasMounted) {
    EXPECT_TRUE(ShowMountDialog(dialog_.Runner()));
    ASSERT_EQ(dialog_.runs.size(), 1u);
    EXPECT_FALSE(dialog_.runs[0].has_value()) << "the dialog opens without parameters";
    // A cancelled dialog gives false.
    EXPECT_FALSE(ShowMountDialog([](const MountParams*) { return MountDialogResult{kMountDialogCancelled, {}}; }));
}

TEST_F(MountOperationsTest, CommandLinePathsOpenTheDialogOrAreRefusedOrIgnored) {
    const std::string image = MakeImage("disk.grd");
    const std::string folder = (root_.path() / "folder").string();
    // A real folder, to check that a path which exists but is not a regular file is refused.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string text;
        bool result;
        bool dialogOpened;
        std::string refusedPath;  // empty: not refused
    };
    // Per case: empty text returns false and opens nothing; the image opens the dialog with or
    // without quotes; a missing path is ignored silently; a folder, quoted or not, and /dev/null
    // are each refused with one error box that names the path.
    const Case cases[] = {
        {"", false, false, ""},
        {image, true, true, ""},
        {"\"" + image + "\"", true, true, ""},
        {(root_.path() / "missing.grd").string(), true, false, ""},
        {folder, true, false, folder},
        {"\"" + folder + "\"", true, false, folder},
        {"/dev/null", true, false, "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The recordings are cleared for each case so that its counts stand alone.
        dialog_.runs.clear();
        boxes_.shown.clear();
        EXPECT_EQ(ProcessCommandLine(c.text, driver_, dialog_.Runner()), c.result);
        ASSERT_EQ(dialog_.runs.size(), c.dialogOpened ? 1u : 0u);
        if (c.dialogOpened) {
            ASSERT_TRUE(dialog_.runs[0].has_value());
            EXPECT_EQ(dialog_.runs[0]->imagePath, image) << "the quotes are removed";
        }
        ASSERT_EQ(boxes_.shown.size(), c.refusedPath.empty() ? 0u : 1u);
        if (!c.refusedPath.empty()) {
            EXPECT_EQ(boxes_.shown[0].icon, volume::BoxIcon::kError);
            EXPECT_NE(boxes_.shown[0].text.find(c.refusedPath), std::string::npos) << "the message names the path";
        }
    }
}

TEST_F(MountOperationsTest, CommandLineParametersTakeTheDefaultKeySourcesAndAFreeLetter) {
    const std::string image = MakeImage("disk.grd");
    // Z: belongs to this driver and Y: to the system, so the highest letter that is free is X:.
    driver_.ours = Bit('Z');
    driver_.system |= Bit('Y');
    MountParams params = CommandLineMountParams(image, driver_);
    EXPECT_TRUE(params.usePassword) << "without saved key sources the password alone";
    EXPECT_FALSE(params.useToken || params.useKeyFile);
    EXPECT_EQ(params.mountPoint.Text(), "X:") << "neither this driver's letter nor the system's";
    // The test's user may write the image, so it is not opened read-only.
    EXPECT_FALSE(params.readOnly);

    volume::KeyModeSetting saved;
    // A saved default of the key file alone replaces the password-only default.
    saved.Build(volume::kKeyModeKeyFile, "", "/keys/disk.key");
    ASSERT_EQ(saved.SaveAsDefault(), 0u);
    // Every letter is in the driver's mask, so none is free and the mount point stays empty.
    driver_.ours = ~0u;
    params = CommandLineMountParams(image, driver_);
    EXPECT_FALSE(params.usePassword);
    EXPECT_TRUE(params.useKeyFile);
    EXPECT_EQ(params.keyFilePath, "/keys/disk.key");
    EXPECT_TRUE(params.mountPoint.IsEmpty()) << "no letter free";
}

class PermanentMountTest : public MountOperationsTest {
protected:
    void AddEntry(uint32_t number, const std::string& imagePath, const char* mountPoint, uint32_t keyMode,
                  const char* keyFile = "", uint64_t size = 0) {
        const auto record = volume::PackPermanentInfo(true, mountPoint, keyMode, size, imagePath, keyFile, "");
        // A packing failure or a failed write stops the test, since everything after it relies on
        // the entry being stored.
        ASSERT_TRUE(record);
        ASSERT_EQ(volume::SetPermanentInfo(Name(number), *record), 0u);
    }
    void AddDamagedEntry(uint32_t number) {
        // Twenty bytes that form no packed record, written straight to the list's registry key, so
        // the entry cannot be read.
        const uint8_t garbage[20] = {1, 2, 3};
        ASSERT_EQ(volume::WriteRegistryValue(volume::Hive::LocalMachine, volume::kPermanentImagesKey, Name(number),
                                             reg::kBinary, garbage, sizeof(garbage)),
                  0u);
    }
    static std::string Name(uint32_t number) {
        std::string name;
        volume::MakePermanentEntryName(number, name);
        return name;
    }
    // Dereferences without a check, so it is only called for numbers known to hold readable
    // entries.
    static std::string ImageOf(uint32_t number) { return volume::GetPermanentInfo(Name(number))->ImagePath(); }
};

TEST_F(PermanentMountTest, ReadableEntriesMountTheOthersAreToldOrSkippedAndTheListIsRenumbered) {
    const std::string good = MakeImage("good.grd");
    const std::string failing = MakeImage("failing.grd");
    const std::string mounted = MakeImage("mounted.grd");
    // A fresh volume name, so this entry counts as a partition.
    const std::string partition = NewVolumeName();
    // The entries are numbered 0, 1, 3, 4 and 5, with the damaged one first and a gap at 2, to
    // exercise both dropping and renumbering.
    AddDamagedEntry(0);
    AddEntry(1, good, "Q:", volume::kKeyModeKeyFile, "/keys/good.key");
    AddEntry(3, failing, "/mnt/failing", volume::kKeyModePassword);
    AddEntry(4, mounted, "R:", volume::kKeyModePassword);
    AddEntry(5, partition, "S:", volume::kKeyModePassword);
    driver_.mounted = mounted;
    dialog_.failing = failing;

    MountPermanent(driver_, dialog_.Runner());

    ASSERT_EQ(dialog_.runs.size(), 2u) << "the damaged, the mounted and the partition entry open no dialog";
    const MountParams& first = *dialog_.runs[0];
    EXPECT_EQ(first.imagePath, good);
    EXPECT_EQ(first.mountPoint.Text(), "Q:");
    // The entry is opened read-only, and its key-file mode makes the dialog use the key file and
    // not the password.
    EXPECT_TRUE(first.readOnly);
    EXPECT_TRUE(first.useKeyFile);
    EXPECT_FALSE(first.usePassword);
    EXPECT_EQ(first.keyFilePath, "/keys/good.key");
    EXPECT_EQ(dialog_.runs[1]->imagePath, failing);
    EXPECT_EQ(dialog_.runs[1]->mountPoint.Text(), "/mnt/failing");

    // The boxes appear in list order: first the failed image, then the partition, which is told
    // because the machine default has no partition dialog.
    ASSERT_EQ(boxes_.shown.size(), 2u) << "the failed mount and the partition are told";
    EXPECT_NE(boxes_.shown[0].text.find(failing), std::string::npos);
    EXPECT_NE(boxes_.shown[1].text.find(partition), std::string::npos);

    // The damaged entry is dropped, and the other four keep their order while being renumbered 0
    // to 3, closing the gap; failed and skipped entries stay on the list.
    EXPECT_EQ(volume::PermanentEntryNumbers(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(ImageOf(0), good);
    EXPECT_EQ(ImageOf(1), failing);
    EXPECT_EQ(ImageOf(2), mounted);
    EXPECT_EQ(ImageOf(3), partition);
}

TEST_F(PermanentMountTest, AMountedEntryIsRewrittenWithWhatTheDialogUsed) {
    const std::string image = MakeImage("disk.grd");
    const std::string other = MakeImage("other.grd");
    struct Case {
        const char* what;
        std::function<MountDialogResult(MountParams)> edit;
        // The entry afterwards (the one added when it is not rewritten).
        bool readOnly;
        const char* mountPoint;
        uint32_t keyMode;
        const char* keyFile;
        const char* objectName;
        bool told;
    };
    // Per case, the entry after MountPermanent: a mount that reports parameters rewrites
    // read-only, mount point, key mode, key file and object name as the dialog used them, keeping
    // the key file path only when a key file is used and the object name only with a token. A
    // cancel or a failure keeps the entry and tells the user. Mounted without parameters keeps the
    // entry silently. Another image mounted keeps the entry and is told.
    const Case cases[] = {
        {"the user changed every choice",
         [](MountParams used) {
             used.readOnly = false;
             used.mountPoint = *ParseMountPointText("/mnt/chosen");
             used.usePassword = true;
             used.useToken = true;
             used.useKeyFile = false;
             used.keyFilePath = "/keys/ignored.key";
             used.objectName = "slot1/disk";
             return MountDialogResult{kMountDialogMounted, used};
         },
         false, "/mnt/chosen", volume::kKeyModePassword | volume::kKeyModeTokenObject, "", "slot1/disk", false},
        {"another key file",
         [](MountParams used) {
             used.keyFilePath = "/keys/new.key";
             used.objectName = "unused";
             return MountDialogResult{kMountDialogMounted, used};
         },
         true, "Q:", volume::kKeyModeKeyFile, "/keys/new.key", "", false},
        {"cancelled",
         [](const MountParams&) {
             return MountDialogResult{kMountDialogCancelled, std::nullopt};
         },
         true, "Q:", volume::kKeyModeKeyFile, "/keys/old.key", "", true},
        {"the mount failed",
         [](const MountParams&) {
             return MountDialogResult{-1, std::nullopt};
         },
         true, "Q:", volume::kKeyModeKeyFile, "/keys/old.key", "", true},
        {"a decoy mounted",
         [](const MountParams&) {
             return MountDialogResult{kMountDialogMounted, std::nullopt};
         },
         true, "Q:", volume::kKeyModeKeyFile, "/keys/old.key", "", false},
        {"another image mounted",
         [&other](MountParams used) {
             used.imagePath = other;
             used.mountPoint = *ParseMountPointText("R:");
             return MountDialogResult{kMountDialogMounted, used};
         },
         true, "Q:", volume::kKeyModeKeyFile, "/keys/old.key", "", true},
    };
    // Entry 0 is written afresh in every case, so each case starts from the same key-file entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.shown.clear();
        AddEntry(0, image, "Q:", volume::kKeyModeKeyFile, "/keys/old.key");
        dialog_.edit = c.edit;

        MountPermanent(driver_, dialog_.Runner());

        const auto entry = volume::GetPermanentInfo(Name(0));
        ASSERT_TRUE(entry);
        const volume::PermanentInfoHead head = entry->head();
        EXPECT_EQ(entry->ImagePath(), image);
        EXPECT_EQ(head.readOnly != 0, c.readOnly);
        EXPECT_EQ(entry->MountPoint(), c.mountPoint);
        EXPECT_EQ(head.keyMode, c.keyMode);
        EXPECT_EQ(entry->KeyFilePath(), c.keyFile);
        EXPECT_EQ(entry->ObjectName(), c.objectName);
        EXPECT_EQ(boxes_.shown.size(), c.told ? 1u : 0u);
    }
}

// A partition entry opens the partition mount dialog with its volume name,
// mount point and size, unless its state refuses a mount; a partition that
// does not mount, or is refused, is told.
TEST_F(PermanentMountTest, APartitionEntryOpensThePartitionMountDialogUnlessItsStateRefuses) {
    // The state hook and the dialog are expected to receive the DOS volume name built from this
    // partition's GUID.
    const std::string partition = NewVolumeName();
    const std::optional<std::string> guid = VolumeGuidOf(partition);
    ASSERT_TRUE(guid);
    struct Case {
        const char* what;
        volume::PartitionState state;
        bool withDialog;
        bool mounts;
        bool opened;
        bool told;
    };
    // Encrypted and encrypting partitions open the dialog, and a cancelled dialog is then told.
    // Decrypting, re-encrypting and unknown states are refused and told without a dialog. Without
    // a runDialog hook, even an encrypted partition is only told.
    const Case cases[] = {
        {"encrypted, mounted", volume::PARTST_ENCRYPTED, true, true, true, false},
        {"encrypting in the background, mounted", volume::PARTST_ENCRYPTING, true, true, true, false},
        {"encrypted, the dialog cancelled", volume::PARTST_ENCRYPTED, true, false, true, true},
        {"decrypting: two keys", volume::PARTST_DECRYPTING, true, true, false, true},
        {"re-encrypting: two keys", volume::PARTST_RECRYPTING, true, true, false, true},
        {"damaged", volume::PARTST_UNKNOWN, true, true, false, true},
        {"no dialog", volume::PARTST_ENCRYPTED, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.shown.clear();
        // A size of 3 << 20 bytes, which is 3145728, appears in the title suffix as 3 followed by
        // the megabyte text key.
        AddEntry(0, partition, "S:", volume::kKeyModePassword, "", uint64_t(3) << 20);
        std::vector<std::string> opened;
        PermanentPartitionMount partitions;
        partitions.state = [&](const std::string& volumeName) {
            EXPECT_EQ(volumeName, DosVolumeName(*guid));
            return c.state;
        };
        // Leaving runDialog empty stands for a caller that has no partition dialog.
        if (c.withDialog) {
            partitions.runDialog = [&](const std::string& volumeName, const volume::MountPoint& mountPoint,
                                       const std::string& suffix) {
                opened.push_back(volumeName + "|" + mountPoint.Text() + "|" + suffix);
                return c.mounts;
            };
        }

        MountPermanent(driver_, dialog_.Runner(), partitions);

        // A partition entry never opens the image mount dialog, whatever its state.
        EXPECT_TRUE(dialog_.runs.empty()) << "never the image mount dialog";
        if (c.opened) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], DosVolumeName(*guid) + "|S:| (3 STR_MBYTES)");
        } else {
            EXPECT_TRUE(opened.empty());
        }
        ASSERT_EQ(boxes_.shown.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_NE(boxes_.shown[0].text.find(partition), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace cv::hub

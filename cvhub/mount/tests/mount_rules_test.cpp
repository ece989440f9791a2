// The mount dialog's rules without widgets: mount points typed, free
// letters, when Mount is enabled and when parameters mount without the
// dialog, the chooser's choices, the probes of an image and the messages of
// failed mounts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>

#include "client/drives/drive_status.h"
#include "cvhub/mount/image_probes.h"
#include "cvhub/mount/mount_messages.h"
#include "cvhub/mount/mount_params.h"
#include "cvhub/mount/mount_point_choice.h"
#include "cvhub/mount/mount_target.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

uint32_t Letters(std::initializer_list<char> letters) {
    uint32_t mask = 0;
    // Bit letter - 'A', so upper-case letters only: {'A', 'B', 'C'} gives 0x7.
    for (const char letter : letters) mask |= 1u << (letter - 'A');
    return mask;
}

// Letters count from C: as 0, so "c:" is 0 and "Z:" 23; A: and B: are refused, a folder carries -1
// with trailing slashes trimmed, and "/" stays as it is.
TEST(MountTarget, OnlyALetterAndAColonIsALetter) {
    const struct {
        const char* text;
        std::optional<MountTarget> target;
        MountTextError error;
    } cases[] = {
        {"X:", MountTarget{21, ""}, MountTextError::kNone},
        {"c:", MountTarget{0, ""}, MountTextError::kNone},
        {"Z:", MountTarget{23, ""}, MountTextError::kNone},
        {"A:", std::nullopt, MountTextError::kNoDriveOfOurs},
        {"b:", std::nullopt, MountTextError::kNoDriveOfOurs},
        {"X", std::nullopt, MountTextError::kRelative},
        {"X:/", std::nullopt, MountTextError::kRelative},
        {"mnt/disk", std::nullopt, MountTextError::kRelative},
        {"", std::nullopt, MountTextError::kEmpty},
        {"/media/user/a:b", MountTarget{-1, "/media/user/a:b"}, MountTextError::kNone},
        {"/media/x//", MountTarget{-1, "/media/x"}, MountTextError::kNone},
        {"/", MountTarget{-1, "/"}, MountTextError::kNone},
    };
    for (const auto& c : cases) {
        // Preset to kEmpty so the kNone cases prove the parser writes the error on success too.
        MountTextError error = MountTextError::kEmpty;
        EXPECT_EQ(ParseMountPointText(c.text, &error), c.target) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    EXPECT_EQ(MountTarget({21, ""}).Text(), "X:");
    EXPECT_EQ(MountTarget({-1, "/m"}).Text(), "/m");
    EXPECT_TRUE(MountTarget{}.IsEmpty());
}

TEST(MountTarget, TheHighestFreeLetterIsProposed) {
    // Taken letters are those in either mask; with A: to C: and X: to Z: taken, W: is the highest
    // free one.
    EXPECT_EQ(HighestFreeLetter(Letters({'A', 'B', 'C'}), Letters({'X', 'Y', 'Z'})), 'W');
    // Z: set in the first mask alone is enough to skip it.
    EXPECT_EQ(HighestFreeLetter(Letters({'A', 'B', 'C', 'Z'}), 0), 'Y') << "a letter whose folder holds a mount";
    // Every bit set leaves no free letter, reported as 0.
    EXPECT_EQ(HighestFreeLetter(0xFFFFFFFF, 0), 0);
    // The list runs upward: with A:, B:, C:, E: and D: taken, F: comes first.
    EXPECT_EQ(FreeLetters(Letters({'A', 'B', 'C', 'E'}), Letters({'D'})).front(), 'F');
    // A: and B: are never offered, so an empty mask gives C: to Z:, 24 letters.
    EXPECT_EQ(FreeLetters(0, 0).size(), 24u) << "C: to Z:";
}

TEST(MountParams, OnlyPasswordFreeParametersMountWithoutTheDialog) {
    // Token and key file without a password: the one combination that mounts without the dialog;
    // each case below changes one thing.
    MountParams complete;
    complete.useToken = true;
    complete.useKeyFile = true;
    complete.imagePath = "/i.grd";
    complete.keyFilePath = "/k.kcp";
    complete.objectName = "Ikey";
    complete.mountPoint = MountTarget{21, ""};
    EXPECT_TRUE(CanQuickMount(complete));
    EXPECT_EQ(complete.KeyMode(), uint32_t(volume::kKeyModeTokenObject | volume::kKeyModeKeyFile));

    const struct {
        const char* what;
        void (*change)(MountParams&);
        bool quick;
    } cases[] = {
        {"with a password", [](MountParams& p) { p.usePassword = true; }, false},
        {"a password alone",
         [](MountParams& p) {
             // Resets to the defaults so the password is the only key source.
             p = {};
             p.usePassword = true;
             p.imagePath = "/i";
             p.mountPoint = {0, ""};
         },
         false},
        {"an empty object name", [](MountParams& p) { p.objectName.clear(); }, false},
        {"an empty key file", [](MountParams& p) { p.keyFilePath.clear(); }, false},
        {"no image", [](MountParams& p) { p.imagePath.clear(); }, false},
        {"no mount point", [](MountParams& p) { p.mountPoint = {}; }, false},
        {"no key source", [](MountParams& p) { p.useToken = p.useKeyFile = false; }, false},
        {"a key file alone",
         [](MountParams& p) {
             p.useToken = false;
             p.objectName.clear();
         },
         true},
        {"a folder",
         [](MountParams& p) {
             p.mountPoint = {-1, "/media/a"};
         },
         true},
    };
    for (const auto& c : cases) {
        MountParams params = complete;
        c.change(params);
        // Any password, or any missing image, mount point or key source, needs the dialog.
        EXPECT_EQ(CanQuickMount(params), c.quick) << c.what;
    }
}

// A mount starts from the saved default key sources; with none saved the
// password is chosen, so that Mount needs only the password typed.
class DefaultKeySourcesTest : public volume::testing::UserRootTest {};

// Rows run in order within one user root, so "nothing saved" must come first; each later row
// overwrites the saved default.
TEST_F(DefaultKeySourcesTest, TheSavedSourcesOrElseThePassword) {
    const struct {
        const char* name;
        std::optional<uint32_t> saved;
        uint32_t mode;
        std::string keyFile;
    } rows[] = {
        {"nothing saved", std::nullopt, volume::kKeyModePassword, ""},
        {"a key file alone", volume::kKeyModeKeyFile, volume::kKeyModeKeyFile, "/keys/k.kcp"},
        {"password and token", volume::kKeyModePassword | volume::kKeyModeTokenObject,
         volume::kKeyModePassword | volume::kKeyModeTokenObject, "/keys/k.kcp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.saved) {
            volume::KeyModeSetting saved;
            // The null object leaves no object name; the key file path is what the later rows
            // expect back.
            saved.Build(*row.saved, nullptr, "/keys/k.kcp");
            ASSERT_EQ(saved.SaveAsDefault(), 0u);
        }
        MountParams params;
        ApplyDefaultKeySources(params);
        EXPECT_EQ(params.KeyMode(), row.mode);
        EXPECT_EQ(params.keyFilePath, row.keyFile);
    }
}

TEST(MountParams, MountNeedsBothEditsAndEveryChosenSourceFilled) {
    // All three sources marked as filled; the cases then clear one at a time.
    const volume::KeyInputFill all{true, true, true};
    const struct {
        MountFormState state;
        bool enabled;
    } cases[] = {
        {{"/i.grd", "X:", volume::kKeyModePassword, all}, true},
        {{"", "X:", volume::kKeyModePassword, all}, false},
        {{"/i.grd", "", volume::kKeyModePassword, all}, false},
        {{"/i.grd", "X", volume::kKeyModePassword, all}, true},  // refused with its message when pressed
        {{"/i.grd", "X:", 0, all}, false},
        {{"/i.grd", "X:", volume::kKeyModePassword, {false, true, true}}, false},
        {{"/i.grd", "X:", volume::kKeyModeTokenObject, {false, false, true}}, false},
        {{"/i.grd", "X:", volume::kKeyModeKeyFile | volume::kKeyModeTokenObject, {false, true, true}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MountButtonEnabled(c.state), c.enabled)
            << "<" << c.state.imagePathText << "> <" << c.state.mountPointText << "> " << c.state.keyMode;
    }
}

class ImageFilesTest : public volume::testing::UserRootTest {
protected:
    // Writes the bytes in binary under the root and returns the path for the probes.
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = root() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path.string();
    }
};

std::vector<uint8_t> Starting(std::vector<uint8_t> start, size_t size) {
    // Pads with 0xAB up to `size`, or cuts the bytes to it when they are longer.
    start.resize(size, 0xAB);
    return start;
}

TEST_F(ImageFilesTest, MarkerAndSignatureCountOnlyInLongEnoughFiles) {
    const std::vector<uint8_t> marker = {0x78, 0x56, 0x34, 0x12};
    const std::vector<uint8_t> signature = {0x10, 0, 0, 0, 0, 0x0C, '1', 'R', 'D', 'V', 1, 0};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool recrypting;
        bool legacy;
    } cases[] = {
        {"marker63", Starting(marker, 63), false, false},
        {"marker64", Starting(marker, 64), true, false},
        {"marker-big-endian", Starting({0x12, 0x34, 0x56, 0x78}, 4096), false, false},
        {"signature511", Starting(signature, 511), false, false},
        {"signature512", Starting(signature, 512), false, true},
        {"signature-one-off", Starting({0x10, 0, 0, 0, 0, 0x0C, '1', 'R', 'D', 'V', 1, 1}, 512), false, false},
        {"empty", {}, false, false},
    };
    for (const auto& c : cases) {
        const std::string path = File(c.name, c.bytes);
        EXPECT_EQ(IsImageBeingRecrypted(path), c.recrypting) << c.name;
        EXPECT_EQ(IsLegacyImage(path), c.legacy) << c.name;
        // Every regular file passes, the empty one included.
        EXPECT_TRUE(IsImageFile(path)) << c.name;
    }
}

// Half re-encrypted, an image still opens with its old header: the state
// file beside it is what keeps it from being mounted, but only a regular
// file of root's or the image owner's (here the test's own user): whatever
// else lies at the name is ignored, a link never followed. An image named
// through a link is looked at beside its own file.
TEST_F(ImageFilesTest, AStateFileBesideTheImageMeansARecryptionUnderWay) {
    const std::string image = File("recrypting.grd", Starting({}, 8192));
    // The state file is the image path with ".recrypting" appended.
    const std::string state = image + ".recrypting";
    fs::create_directory(root() / "links");
    const std::string link = (root() / "links" / "recrypting.grd").string();
    fs::create_symlink(image, link);
    const struct {
        const char* name;
        std::function<void()> lay;
        bool recrypting;
    } rows[] = {
        {"nothing", [] {}, false},
        {"a state file", [&] { File("recrypting.grd.recrypting", Starting({}, 1028)); }, true},
        {"an empty one", [&] { File("recrypting.grd.recrypting", {}); }, true},
        {"a folder", [&] { fs::create_directory(state); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); }, false},
        {"a link to a file", [&] { fs::create_symlink(File("elsewhere", Starting({}, 1028)), state); }, false},
        {"a state file beside the link only", [&] { File("links/recrypting.grd.recrypting", Starting({}, 1028)); },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row lays its object, then both the image path and the link must give the same
        // answer.
        row.lay();
        EXPECT_EQ(IsImageBeingRecrypted(image), row.recrypting);
        // The link is looked at beside the image it names, so a state file beside the link alone
        // changes nothing.
        EXPECT_EQ(IsImageBeingRecrypted(link), row.recrypting);
        // Removed after each row so the rows stay independent; a folder left at the name is empty,
        // so it can be removed.
        fs::remove(state);
        fs::remove(root() / "links" / "recrypting.grd.recrypting");
    }
}

TEST_F(ImageFilesTest, OnlyRegularFilesAreImages) {
    const fs::path folder = root() / "folder";
    fs::create_directories(folder);
    const fs::path fifo = root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = File("file.grd", Starting({}, 8192));
    fs::create_symlink(file, root() / "link.grd");
    for (const fs::path& path : {folder, fifo, fs::path("/dev/null"), root() / "missing.grd"}) {
        EXPECT_FALSE(IsImageFile(path.string())) << path;
        // None of these may block or be read, the FIFO and /dev/null above all.
        EXPECT_FALSE(IsImageBeingRecrypted(path.string())) << path << ": never blocks or reads";
        EXPECT_FALSE(IsLegacyImage(path.string())) << path;
    }
    // A link to a regular file counts as an image file.
    EXPECT_TRUE(IsImageFile((root() / "link.grd").string()));
    EXPECT_FALSE(IsImageFile(""));
}

TEST(MountMessages, EveryFailedStatusHasAMessage) {
    const struct {
        int status;
        const char* key;
    } named[] = {
        {volume::kDriveSystemError, "STR_ERROR_MOUNT"},
        {volume::kDriveDriverError, "STR_ERROR_MOUNT"},
        {volume::kDriveNoMemory, "STR_NO_MEMORY"},
        {volume::kDriveNameTooLong, "STR_LONG_FILENAME"},
        {volume::kDriveNoFreeLetter, "No free letters available"},
        {volume::kDriveDriverNoMemory, "STR_MOUNT_NOMEM"},
        {volume::kDriveInvalidImage, "STR_MOUNT_INVIMAGE"},
        {volume::kDriveOnProtectedDisk, "STR_MOUNT_ON_CRYPT"},
        {volume::kDriveCannotOpen, "STR_MOUNT_CANT_OPEN"},
        {volume::kDriveInvalidFileSize, "STR_MOUNT_INV_SIZE"},
        {volume::kDriveAccessDenied, "STR_MOUNT_ACCESS_DENIED"},
        {volume::kDriveFolderInUse, "Folder for mount in in use by another protected drive"},
        {volume::kDriveBadFolder, "Folder for mount is not empty NTFS folder"},
        {volume::kDriveAlreadyMounted, "Container is already mounted"},
        {volume::kDriveImageDamaged, "STR_MOUNT_DAMAGED_NOTE"},
        {volume::kDriveNoRoomForRecord, "STR_MOUNT_NO_RECORD_ROOM_NOTE"},
    };
    for (const auto& c : named) {
        const MountStatusMessage message = MessageOfMountStatus(c.status);
        EXPECT_STREQ(message.key, c.key) << c.status;
        // Only the system error asks for the system's own error text.
        EXPECT_EQ(message.systemError, c.status == volume::kDriveSystemError) << c.status;
        // A named status never has the status name added.
        EXPECT_FALSE(message.statusName) << c.status;
    }
    // Statuses without a message of their own, and numbers no status has.
    for (const int status : std::initializer_list<int>{
             volume::kDriveUnsupportedAlgorithm, volume::kDriveFileTooBig, volume::kDriveHeaderFailed,
             volume::kDriveFormatError, volume::kDriveInUse, volume::kDriveInvalidParameter, volume::kDriveUnsupported,
             volume::kDriveLockFailed, volume::kDriveFolderNotMounted, volume::kDriveLetterInUse, 99, -1}) {
        // Any status without a named message, unknown numbers included, falls back to the generic
        // key with the status name, so no failure is shown silently.
        const MountStatusMessage message = MessageOfMountStatus(status);
        EXPECT_STREQ(message.key, "STR_ERROR_MOUNT") << status;
        EXPECT_TRUE(message.statusName) << status << ": never silent";
    }
    // Created before the two calls, so both boxes are recorded.
    volume::testing::RecordingBoxes boxes;
    // The name given is added in parentheses after the generic text.
    ShowMountStatus(volume::kDriveUnsupported, "Unsupported");
    // A status with its own message shows it and drops the name.
    ShowMountStatus(volume::kDriveAlreadyMounted, "ignored");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "STR_ERROR_MOUNT\n(Unsupported)");
    EXPECT_EQ(boxes.shown[0].icon, volume::BoxIcon::kError);
    EXPECT_EQ(boxes.shown[1].text, "Container is already mounted");
}

class MountPointChoiceTest : public volume::testing::UserRootTest {};

TEST_F(MountPointChoiceTest, TheChooserListsFreeLettersAndSelectsTheCurrentOne) {
    const uint32_t logical = Letters({'A', 'B', 'C'});
    const uint32_t mounted = Letters({'D', 'Z'});
    // With A: to D: and Z: taken, the list runs E: to Y:, and X: (index 21) is selected.
    const MountPointChoice letter(MountTarget{21, ""}, true, logical, mounted);
    EXPECT_EQ(letter.Letters().front(), "E:");
    EXPECT_EQ(letter.Letters().back(), "Y:");
    EXPECT_EQ(letter.Letters()[size_t(letter.InitialLetter())], "X:");
    EXPECT_FALSE(letter.InitialFolderMode());
    // Z: is in use, so nothing is selected.
    EXPECT_EQ(MountPointChoice(MountTarget{23, ""}, true, logical, mounted).InitialLetter(), -1) << "Z: is taken";
    const MountPointChoice folder(MountTarget{-1, "/media/a"}, true, logical, mounted);
    // A folder target selects the last letter in the list.
    EXPECT_EQ(folder.InitialLetter(), int(folder.Letters().size()) - 1);
    EXPECT_TRUE(folder.InitialFolderMode());
    EXPECT_EQ(folder.InitialFolder(), "/media/a");
    // The second argument false keeps folder mode off even for a folder target.
    EXPECT_FALSE(MountPointChoice(MountTarget{-1, "/media/a"}, false, logical, mounted).InitialFolderMode());
    // OK is always enabled in letter mode; in folder mode it needs non-empty folder text.
    EXPECT_TRUE(folder.OkEnabled(false, ""));
    EXPECT_FALSE(folder.OkEnabled(true, ""));
    EXPECT_TRUE(folder.OkEnabled(true, "x"));
}

TEST_F(MountPointChoiceTest, OkChecksTheFolderAndNeedsALetter) {
    const fs::path empty = root() / "mnt:one";
    fs::create_directories(empty);
    const fs::path file = root() / "file";
    WriteFile(file, "x");
    // With nothing taken the list runs C: to Z:, so 21 is X: both as a list position and as a
    // drive index.
    const MountPointChoice choice(MountTarget{21, ""}, true, 0, 0);
    const int x = 21;
    const struct {
        const char* what;
        bool folderMode;
        std::string folder;
        int letter;
        MountPointVerdict verdict;
        MountTarget result;
    } cases[] = {
        {"a letter", false, "", x, MountPointVerdict::kChosen, {21, ""}},
        {"a folder with a colon", true, empty.string(), x, MountPointVerdict::kChosen, {-1, empty.string()}},
        {"an empty folder edit", true, "", x, MountPointVerdict::kEmptyFolder, {}},
        {"a file", true, file.string(), x, MountPointVerdict::kNotAFolder, {}},
        {"a missing folder", true, (root() / "none").string(), x, MountPointVerdict::kNotAFolder, {}},
        {"a relative folder", true, "mnt", x, MountPointVerdict::kNotAFolder, {}},
        {"no letter selected", false, "", -1, MountPointVerdict::kNoLetter, {}},
        {"a folder without a free letter", true, empty.string(), -1, MountPointVerdict::kNoLetter, {}},
    };
    for (const auto& c : cases) {
        MountTarget result;
        // On any refusal the result stays empty; folder mode still needs a letter selected.
        EXPECT_EQ(choice.Accept(c.folderMode, c.folder, c.letter, result), c.verdict) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
}

}  // namespace
}  // namespace cv::hub

// The Mount button's steps over a drive facade that records what it is
// asked: the order of the steps and their log lines, every refusal keeping
// the dialog open with nothing mounted or saved, the question about a file
// the user may not write, the messages of failed mounts, and what a mount
// leaves for the next time.
#include "cvhub/mount/mount_procedure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

#include "tests/support/as_user.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/mount/tests/mount_fakes.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/heldrecord/held_record.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using testing::FakeDriver;
using testing::FakeKeys;

// Records each focus request in call order and never clears the list, so one fixture's view holds
// the requests of every Run in a test.
class RecordingView : public MountView {
public:
    void FocusImagePath() override { focused.push_back("image"); }
    void FocusMountPoint() override { focused.push_back("mount point"); }
    std::vector<std::string> focused;
};

// UTF-16LE of an ASCII text: the key material of a password alone.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Each char becomes its byte followed by a zero byte, so "ab" gives {0x61, 0, 0x62, 0}, the
    // same bytes the fake driver copies out of the request's key.
    for (const char c : text) bytes.insert(bytes.end(), {uint8_t(c), 0});
    return bytes;
}

// Each test starts with an 8192-byte image at disks/a.grd under the fixture's root and "password1"
// as the typed password; the other fields start fresh with each fixture.
class MountProcedureTest : public volume::testing::UserRootTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, ahead of any use of root() below.
        UserRootTest::SetUp();
        image_ = (root() / "disks/a.grd").string();
        // 8192 bytes matter in the damaged-image test, whose record claims 16384 and so names a
        // loss at byte 8192.
        WriteFile(image_, std::string(8192, 'i'));
        keys_.password = "password1";
    }

    // A fresh MountProcedure is built for every call, but it works over the fixture's fakes, so
    // recorded mounts, queued statuses, boxes and log text carry from one Run to the next unless a
    // test clears them.
    MountOutcome Run(const MountForm& form) {
        MountProcedure procedure(driver_, keys_, view_, nullptr);
        const MountOutcome outcome = procedure.Run(form);
        // LastStatus and MountedDecoy are read here because the procedure ends with this call;
        // status_ stays -1 until the first Run.
        status_ = procedure.LastStatus();
        decoy_ = procedure.MountedDecoy();
        return outcome;
    }
    // The third field is the read-only choice (tests set form.readOnly) and the fourth reaches
    // request.autolaunch, so this default asks for a writable mount that launches programs.
    MountForm Form(const std::string& point = "X:") const { return {image_, point, false, true}; }

    // Nothing of the image was remembered for the next time.
    void ExpectNothingSaved(const std::string& what) const {
        // Zero is also the value the letter test resets to, so zero stands for no letter
        // remembered.
        EXPECT_EQ(volume::GetDriveParameters(image_), 0u) << what;
        volume::KeyModeSetting saved;
        EXPECT_FALSE(saved.LoadForImage(image_)) << what;
    }
    // Texts of the shown boxes in order, so a whole list can be compared in one expectation.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_.shown) texts.push_back(box.text);
        return texts;
    }

    std::string image_;
    FakeDriver driver_;
    FakeKeys keys_;
    RecordingView view_;
    volume::testing::RecordingBoxes boxes_;
    // The capture spans the whole test, so loops search only from an offset taken before each
    // case.
    testing::LogCapture log_;
    int status_ = -1;
    bool decoy_ = false;
};

TEST_F(MountProcedureTest, StepsRunInOrderAndMountWithTheKeyBuilt) {
    EXPECT_EQ(Run(Form()), MountOutcome::kMounted);
    ASSERT_EQ(driver_.mounts.size(), 1u);
    const auto& mounted = driver_.mounts[0];
    // Letters count from C: as 0, so X: is 21 and the folder part stays empty.
    EXPECT_EQ(mounted.target, (MountTarget{21, ""}));
    EXPECT_EQ(mounted.request.imagePath, image_);
    EXPECT_FALSE(mounted.request.readOnly);
    EXPECT_EQ(mounted.request.keyMode, uint32_t(volume::kKeyModePassword));
    // The fake copied the key bytes before clearing request.key, so this compares the material the
    // procedure built.
    EXPECT_EQ(mounted.key, Utf16("password1"));
    EXPECT_TRUE(mounted.request.autolaunch);
    EXPECT_EQ(status_, 0);
    EXPECT_FALSE(decoy_);
    EXPECT_TRUE(boxes_.shown.empty());

    // These must appear in this order, with other lines allowed between them.
    const std::string lines[] = {
        "Mount dialog: User has provided data to mount an image\n",
        "User provided image name: <" + image_ + ">\n",
        "User provided mount point: <X:>\n",
        "User provided mount params: ReadOnly- LaunchProgs+\n",
        "User provided key mode: Password+ ElectronicKey- FileKey-\n",
        "User provided Key file name: <>\n",
        "User provided non-blank password\n",
        "Now trying to mount image...\n",
        "Success. Image is mounted\n",
    };
    const std::string text = log_.Text();
    size_t at = 0;
    for (const std::string& line : lines) {
        // Each search starts after the previous match, so a line found only earlier in the text
        // fails as out of order.
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << text;
        at = found + line.size();
    }
    // The password text must appear nowhere in the captured log, not only in these lines.
    EXPECT_EQ(text.find("password1"), std::string::npos) << "the password never reaches the log";
    // The shortcut is named after the image's stem "a" with ".lnk" and sits in the app data
    // folder.
    EXPECT_TRUE(fs::is_symlink(volume::GetAppDataFolder() + "a.lnk")) << "the shortcut to the image";
}

TEST_F(MountProcedureTest, AMountRemembersTheLetterAndTheKeySourcesOfTheImage) {
    // A colon in the folder name shows that a colon alone does not make a letter target.
    const fs::path folder = root() / "media/disk:one";
    fs::create_directories(folder);
    const struct {
        const char* what;
        std::string point;
        uint32_t dontSave;
        // The letter is stored as its upper-case character code, so "k:" stores 'K'; a folder
        // stores 0.
        uint32_t drives;  // the "Drives" value afterwards
        bool keyModeSaved;
    } cases[] = {
        {"a letter", "Y:", 0, 'Y', true},
        {"a lower-case letter", "k:", 0, 'K', true},
        {"a folder is not remembered", folder.string(), 0, 0, true},
        {"DontSaveMountParameters", "Y:", 1, 0, false},
    };
    // Password and key file together, so both the saved flags and the key file path can be
    // compared.
    keys_.keyMode = volume::kKeyModePassword | volume::kKeyModeKeyFile;
    keys_.keyFile = (root() / "keys/k.kcp").string();
    WriteFile(keys_.keyFile, std::string(64, 'k'));
    for (const auto& c : cases) {
        // Set for every case, so only the last case runs with saving turned off.
        ASSERT_EQ(volume::SetDontSaveMountParameters(c.dontSave), 0u);
        EXPECT_EQ(Run(Form(c.point)), MountOutcome::kMounted) << c.what;
        EXPECT_EQ(volume::GetDriveParameters(image_), c.drives) << c.what;
        volume::KeyModeSetting saved;
        EXPECT_EQ(saved.LoadForImage(image_), c.keyModeSaved) << c.what;
        if (c.keyModeSaved) {
            EXPECT_EQ(saved.Flags(), keys_.keyMode) << c.what;
            EXPECT_EQ(saved.KeyFilePath(), keys_.keyFile) << c.what;
        }
        // Both stores are reset after each case so the next case starts with nothing remembered;
        // the key mode is a value named by the image path under PasswordTypes.
        ASSERT_EQ(volume::SetDriveParameters(image_, 0), 0u);
        volume::DeleteRegistryValue(volume::Hive::CurrentUser, std::string(volume::kMainKey) + "\\PasswordTypes",
                                    image_);
    }
    // Every case mounts, the DontSave one included: that setting changes only what is remembered.
    ASSERT_EQ(driver_.mounts.size(), std::size(cases));
    // The third case went to a folder, which carries -1 and its path.
    EXPECT_EQ(driver_.mounts[2].target, (MountTarget{-1, folder.string()}));
}

TEST_F(MountProcedureTest, RefusalsKeepTheDialogOpenAndMountNothing) {
    const fs::path folderImage = root() / "disks/folder.grd";
    fs::create_directories(folderImage);
    const fs::path fifo = root() / "disks/fifo.grd";
    // A FIFO as the image must be refused without the open blocking on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path emptyKey = root() / "keys/empty.kcp";
    // A zero-byte key file, refused when the key is built.
    WriteFile(emptyKey, "");
    const fs::path keyFolder = root() / "keys/folder.kcp";
    fs::create_directories(keyFolder);
    const fs::path mountFile = root() / "media/file";
    WriteFile(mountFile, "x");

    struct Case {
        const char* what;
        std::string image;
        std::string point;
        // Runs after the fakes are reset, so a case changes only what it needs.
        std::function<void(FakeKeys&, FakeDriver&)> keys;
        const char* box;   // the message shown, or null
        const char* line;  // the log line, or null
    };
    const auto none = [](FakeKeys&, FakeDriver&) {};
    // A path that is never created.
    const std::string missingKey = (root() / "keys/missing.kcp").string();
    const Case cases[] = {
        {"no image", "", "X:", none, nullptr, "User didn't provide image name\n"},
        {"a folder as the image", folderImage.string(), "X:", none, "STR_MOUNT_CANT_OPEN", nullptr},
        {"a FIFO as the image", fifo.string(), "X:", none, "STR_MOUNT_CANT_OPEN", nullptr},
        {"a device as the image", "/dev/null", "X:", none, "STR_MOUNT_CANT_OPEN", nullptr},
        {"a missing image", (root() / "none.grd").string(), "X:", none, "STR_MOUNT_CANT_OPEN", nullptr},
        {"mounted already", image_, "X:", [this](FakeKeys&, FakeDriver& d) { d.mountedImage = image_; },
         "Container is already mounted", nullptr},
        {"a letter without its colon", image_, "X", none, "Entered path name is not valid", nullptr},
        {"A: is no drive of ours", image_, "A:", none, "Entered path name is not valid", nullptr},
        {"a relative folder", image_, "media/x", none, "Entered path name is not valid", nullptr},
        {"no key source", image_, "X:", [](FakeKeys& k, FakeDriver&) { k.keyMode = 0; }, nullptr,
         "Failed to retrieve key mode from dialog\n"},
        {"a key file chosen but not named", image_,
         "X:", [](FakeKeys& k, FakeDriver&) { k.keyMode = volume::kKeyModeKeyFile; }, nullptr,
         "Failed to retrieve key file name from dialog\n"},
        {"a token chosen without an object", image_,
         "X:", [](FakeKeys& k, FakeDriver&) { k.keyMode = volume::kKeyModeTokenObject; }, nullptr, nullptr},
        {"a refused password", image_, "X:", [](FakeKeys& k, FakeDriver&) { k.passwordAccepted = false; }, nullptr,
         "Failed to retrieve password from dialog\n"},
        {"a missing key file", image_, "X:",
         [&](FakeKeys& k, FakeDriver&) {
             k.keyMode = volume::kKeyModeKeyFile;
             k.keyFile = missingKey;
         },
         nullptr, "Failed to make result password\n"},
        {"an empty key file", image_, "X:",
         [&](FakeKeys& k, FakeDriver&) {
             k.keyMode = volume::kKeyModeKeyFile;
             k.keyFile = emptyKey.string();
         },
         nullptr, "Failed to make result password\n"},
        {"a folder as the key file", image_, "X:",
         [&](FakeKeys& k, FakeDriver&) {
             k.keyMode = volume::kKeyModeKeyFile;
             k.keyFile = keyFolder.string();
         },
         nullptr, "Failed to make result password\n"},
        {"a token object without a token device", image_, "X:",
         [](FakeKeys& k, FakeDriver&) {
             k.keyMode = volume::kKeyModeTokenObject;
             k.object = "Idisk";
         },
         nullptr, "Failed to make result password\n"},
    };
    for (const Case& c : cases) {
        // Both fakes are replaced so one case's changes never reach the next; FakeKeys{} leaves
        // the password empty, hence the line after.
        driver_ = FakeDriver{};
        keys_ = FakeKeys{};
        keys_.password = "password1";
        c.keys(keys_, driver_);
        boxes_.shown.clear();
        // Log searches below start here, so they see only this case's lines.
        const size_t before = log_.Text().size();
        // The fourth field is false here, unlike Form(), and every refusal must keep the dialog
        // open.
        EXPECT_EQ(Run({c.image, c.point, false, false}), MountOutcome::kStay) << c.what;
        EXPECT_TRUE(driver_.mounts.empty()) << c.what;
        const std::vector<std::string> texts = BoxTexts();
        if (c.box != nullptr) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.box), texts.end()) << c.what;
        } else {
            // The group and key building show their own messages; the steps add none.
            for (const std::string& text : texts) EXPECT_NE(text.rfind("STR_ERROR_MOUNT", 0), 0u) << c.what;
        }
        if (c.line != nullptr) {
            EXPECT_NE(log_.Text().find(c.line, before), std::string::npos) << c.what;
        }
        // No refusal may reach the mount attempt.
        EXPECT_EQ(log_.Text().find("Now trying to mount image", before), std::string::npos) << c.what;
        ExpectNothingSaved(c.what);
    }
    // The focus list spans all cases; its first entry must be the image edit.
    EXPECT_EQ(view_.focused.front(), "image");
    // Nothing mounted in any case, so no shortcut was made.
    EXPECT_FALSE(fs::exists(volume::GetAppDataFolder() + "a.lnk"));
}

TEST_F(MountProcedureTest, ImagesUnderReEncryptionOrOfTheLegacyFormatAreNeverMounted) {
    std::string marker(64, '\0');
    // A 64-byte file that starts with the marker; the rules test shows 63 bytes would not count.
    marker.replace(0, 4, "\x78\x56\x34\x12", 4);
    const std::string recrypting = (root() / "disks/recrypt.grd").string();
    WriteFile(recrypting, marker);
    std::string signature(512, 'x');
    // A 512-byte file whose first 12 bytes are the signature; 511 bytes would not count.
    signature.replace(0, 12,
                      std::string("\x10\0\0\0\0\x0C"
                                  "1RDV\x01\0",
                                  12));
    const std::string legacy = (root() / "disks/legacy.grd").string();
    WriteFile(legacy, signature);

    const struct {
        const char* what;
        std::string image;
        int answer;
        MountOutcome outcome;
        const char* question;
    } cases[] = {
        {"re-encryption, Cancel", recrypting, volume::kIdCancel, MountOutcome::kStay, "STR_MOUNT_RECRYPT"},
        {"re-encryption, OK", recrypting, volume::kIdOk, MountOutcome::kResumeRecrypt, "STR_MOUNT_RECRYPT"},
        {"legacy, No", legacy, volume::kIdNo, MountOutcome::kStay, "STR_MOUNT_QUERY_CONVERT"},
        {"legacy, Yes", legacy, volume::kIdYes, MountOutcome::kStay, "STR_MOUNT_QUERY_CONVERT"},
    };
    for (const auto& c : cases) {
        // Cleared before each case so the check below sees only this case's effect.
        SetRecryptResumePath("");
        boxes_.shown.clear();
        // The answer the next question box returns.
        boxes_.Answer(c.answer);
        // A legacy image keeps the dialog open after either answer, and nothing is mounted in any
        // case.
        EXPECT_EQ(Run({c.image, "X:", false, false}), c.outcome) << c.what;
        ASSERT_EQ(boxes_.shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes_.shown[0].text, c.question) << c.what;
        EXPECT_EQ(boxes_.shown[0].icon, volume::BoxIcon::kQuestion) << c.what;
        // Only OK on a re-encrypting image records that image as the path to resume.
        EXPECT_EQ(RecryptResumePath(), c.outcome == MountOutcome::kResumeRecrypt ? c.image : "") << c.what;
    }
    EXPECT_TRUE(driver_.mounts.empty());
    EXPECT_TRUE(log_.Contains("Image <" + recrypting + "> appears being recrypted... Cannot mount\n"));
}

// The user may not write the image: mounted read-only after OK, not at all
// after Cancel. Root may write any file, so the steps run as another user.
TEST_F(MountProcedureTest, AFileTheUserMayNotWriteIsMountedReadOnlyAfterAQuestion) {
    // Mode 0444 makes the image unwritable for its owner; root would still be able to write it.
    ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
    ::chmod((root() / "disks").c_str(), 0755);
    // Clears boxes and mounts first so the code reflects this run alone.
    const auto run = [&](int answer) {
        boxes_.shown.clear();
        boxes_.Answer(answer);
        driver_.mounts.clear();
        const MountOutcome outcome = Run(Form());
        // 1: mounted read-only, 2: refused with the question asked, 0: anything else
        if (boxes_.shown.size() != 1 || boxes_.shown[0].text != "STR_MOUNT_READONLY") return 0;
        // After OK the single mount must be read-only.
        if (outcome == MountOutcome::kMounted && driver_.mounts.size() == 1 && driver_.mounts[0].request.readOnly) {
            return 1;
        }
        return outcome == MountOutcome::kStay && driver_.mounts.empty() ? 2 : 0;
    };
    const auto asUser = [&](int answer) {
        // A test that is not run as root already cannot write the file; root is switched to
        // another user for the run.
        if (::geteuid() != 0) return run(answer);
        return cvdrv::testing::AsUser(cvdrv::testing::kNobody - 7, [&] { return run(answer); });
    };
    EXPECT_EQ(asUser(volume::kIdOk), 1);
    EXPECT_EQ(asUser(volume::kIdCancel), 2);

    // Read-only chosen: no question.
    const auto chosen = [&] {
        driver_.mounts.clear();
        boxes_.shown.clear();
        MountForm form = Form();
        form.readOnly = true;
        return Run(form) == MountOutcome::kMounted && boxes_.shown.empty() ? 1 : 0;
    };
    EXPECT_EQ(::geteuid() != 0 ? chosen() : cvdrv::testing::AsUser(cvdrv::testing::kNobody - 7, chosen), 1);
}

// A writable mount refused for an image that lost data, or with no room
// for its record: the user is told why (what was lost, where the records
// tell) and may mount it read-only instead; No leaves nothing mounted.
TEST_F(MountProcedureTest, ADamagedImageIsOfferedAReadOnlyMount) {
    // Text the message must hold when the record can be read.
    const std::string lost = "the first at byte 8192 of the file";
    struct Case {
        const char* what;
        int status;
        bool recorded;  // the image's record says it held 16 KiB: 8 KiB lost past its end
        int answer;
        std::string inText;
    };
    for (const Case& c : {Case{"damaged, declined", volume::kDriveImageDamaged, true, volume::kIdNo, lost},
                          Case{"damaged, told what", volume::kDriveImageDamaged, true, volume::kIdYes, lost},
                          Case{"damaged, records unreadable", volume::kDriveImageDamaged, false, volume::kIdYes,
                               "STR_MOUNT_DAMAGED_UNTOLD"},
                          Case{"no room for the record", volume::kDriveNoRoomForRecord, false, volume::kIdYes,
                               "STR_MOUNT_NO_RECORD_ROOM"}}) {
        ::removexattr(image_.c_str(), volume::kHeldRecordName);
        if (c.recorded) {
            // The record claims 16384 bytes while the file holds 8192, which gives the loss named
            // in `lost`.
            const volume::HeldRecord record{16384, 12, {0x0F}};
            const std::vector<uint8_t> bytes = volume::EncodeHeldRecord(record);
            if (::setxattr(image_.c_str(), volume::kHeldRecordName, bytes.data(), bytes.size(), 0) != 0) {
                // Skips where the file system takes no extended attributes.
                GTEST_SKIP() << "no extended attributes here";
            }
        }
        boxes_.shown.clear();
        boxes_.Answer(c.answer);
        driver_.mounts.clear();
        // Only the first mount gets this status; the fake answers 0 to later ones, so the
        // read-only retry succeeds.
        driver_.statuses = {c.status};
        const MountOutcome outcome = Run(Form());
        ASSERT_EQ(boxes_.shown.size(), 1u) << c.what;
        EXPECT_NE(boxes_.shown[0].text.find(c.inText), std::string::npos) << c.what << ": " << boxes_.shown[0].text;
        // Yes makes a second, read-only mount after the refused writable one.
        if (c.answer == volume::kIdYes) {
            EXPECT_EQ(outcome, MountOutcome::kMounted) << c.what;
            ASSERT_EQ(driver_.mounts.size(), 2u) << c.what;
            EXPECT_FALSE(driver_.mounts[0].request.readOnly) << c.what;
            EXPECT_TRUE(driver_.mounts[1].request.readOnly) << c.what;
        } else {
            EXPECT_EQ(outcome, MountOutcome::kStay) << c.what;
            // No leaves only the refused writable attempt and nothing remembered.
            EXPECT_EQ(driver_.mounts.size(), 1u) << c.what;
            ExpectNothingSaved(c.what);
        }
    }
}

TEST_F(MountProcedureTest, EveryFailedMountShowsAMessageAndKeepsTheDialog) {
    // Statuses with a message of their own show it alone; the others show the generic text with
    // the facade's StatusName, "Status 5" from the fake, in parentheses.
    const struct {
        int status;
        std::string text;
    } cases[] = {
        {2, "STR_ERROR_MOUNT"},
        {7, "No free letters available"},
        {25, "Folder for mount is not empty NTFS folder"},
        {5, "STR_ERROR_MOUNT\n(Status 5)"},
        {17, "STR_ERROR_MOUNT\n(Status 17)"},
        {27, "STR_ERROR_MOUNT\n(Status 27)"},
    };
    for (const auto& c : cases) {
        boxes_.shown.clear();
        driver_.statuses = {c.status};
        EXPECT_EQ(Run(Form()), MountOutcome::kStay) << c.status;
        // LastStatus reports the driver's answer even though the mount failed.
        EXPECT_EQ(status_, c.status);
        // Exactly one box per failed mount.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.text}) << c.status;
        EXPECT_TRUE(log_.Contains("Failed to mount image with status " + std::to_string(c.status) + "\n"));
        ExpectNothingSaved(std::to_string(c.status));
    }
}

TEST_F(MountProcedureTest, AWrongKeyWithoutDecoysNamesThePassword) {
    driver_.statuses = {volume::kDriveInvalidPassword};
    EXPECT_EQ(Run(Form()), MountOutcome::kStay);
    // With no token device configured, the message names the password alone.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"STR_INVALID_PASS"}) << "no token device is configured";
    // The password field is focused exactly once so the user can retype it.
    EXPECT_EQ(keys_.focusedPassword, 1);
    EXPECT_EQ(driver_.mounts.size(), 1u);
    ExpectNothingSaved("a wrong key");
}

}  // namespace
}  // namespace cv::hub

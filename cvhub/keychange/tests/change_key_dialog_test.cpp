// The change key dialog driven offscreen over key-source controls that give
// set keys: the new key opens the image afterwards and the old one no
// longer, a wrong current key or a damaged image changes nothing, and every
// key is wiped after each run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/keychange/change_key_dialog.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/qt_application.h"
#include "volume/headerfile/change_password.h"
#include "tests/support/image_folder.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "volume/keys/key_build.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using volume::testing::Bytes;
using volume::testing::Material;
using volume::testing::ReadWhole;

// Registered during static initialization, so the cipher host environment is set up before any
// test here runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);
// Raw key material for the image's current key and for the new key. FixedKeyControls hands these
// bytes out as built keys.
const Bytes kOldKey = Material("current password");
const Bytes kNewKey = Material("new password and a key file");

// What the controls of both groups did, across one dialog.
struct GroupRecord {
    // Every BuildKey call, whether refused or accepted.
    int builds = 0;
    // WipePasswords calls. Change makes one on the old group after each attempt, and destruction
    // makes one on each group.
    int wipes = 0;
    // FocusPassword calls. Change makes these only on the old group, after a wrong current key.
    int focused = 0;
};

// A key group without widgets: it hands out a set key or refuses to, and counts what the dialog
// asks of it in a GroupRecord owned by the fixture.
class FixedKeyControls : public KeySourceControls {
public:
    FixedKeyControls(Bytes key, bool accepted, GroupRecord& record)
        : key_(std::move(key)), accepted_(accepted), record_(record) {}
    void Attach(QWidget*, std::function<void()>) override {}
    bool Complete() const override { return true; }
    bool BuildKey(volume::CSecureMemory& key, uint32_t& length) override {
        ++record_.builds;
        if (!accepted_) return false;
        // Copies into the dialog's kKeyMaterialSize buffer, so the set key must fit within that
        // size.
        std::memcpy(key.data(), key_.data(), key_.size());
        length = uint32_t(key_.size());
        return true;
    }
    void FocusPassword() override { ++record_.focused; }
    void WipePasswords() override { ++record_.wipes; }

private:
    Bytes key_;
    bool accepted_;
    GroupRecord& record_;
};

class ChangeKeyDialogTest : public ::testing::Test {
protected:
    // Loads the dialog and interface texts so that shown boxes can be compared by text. It then
    // writes an image whose header opens with kOldKey.
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        block_ = volume::testing::SaveBlock(
            volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kOldKey);
        folder_.MakeImage(block_);
    }
    // Clears the texts so that each test starts from an empty map.
    void TearDown() override { volume::ProgramTextMap().Clear(); }

    // Runs the dialog: the path typed, then Change clicked `changes` times
    // (then Cancel when it is still open); its result.
    int Run(const std::string& path, const Bytes& oldKey, bool newAccepted, int changes = 1,
            const char* screenshot = nullptr, MountedImages* mounted = nullptr) {
        // The new group gets kNewKey, refused when newAccepted is false. The old group gets the
        // given key, which is always accepted. Both groups count into the fixture's records.
        CChangePass dialog(
            [&](KeyGroupLayout layout) {
                return layout == KeyGroupLayout::kNewKey
                           ? std::make_unique<FixedKeyControls>(kNewKey, newAccepted, newRecord_)
                           : std::make_unique<FixedKeyControls>(oldKey, true, oldRecord_);
            },
            false, mounted);
        // Queued with zero delay, so it runs inside DoModal's event loop after Init has built the
        // controls.
        QTimer::singleShot(0, [&] {
            auto* change = qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kChange));
            // Change starts disabled. Setting the path fires textChanged, which enables it.
            EXPECT_FALSE(change->isEnabled()) << "no image yet";
            qobject_cast<QLineEdit*>(dialog.Control(1180))->setText(QString::fromStdString(path));
            EXPECT_TRUE(change->isEnabled());
            if (screenshot != nullptr) {
                fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
                dialog.window()->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png")
                                                 .arg(QLatin1String(screenshot)));
            }
            // A successful click ends the dialog, and the window check stops any further clicks
            // once it has gone.
            for (int i = 0; i < changes && dialog.window() != nullptr; ++i) change->click();
            // A dialog still showing after the clicks is cancelled, so every failure makes Run
            // return kCancel.
            if (dialog.window() != nullptr && dialog.window()->isVisible()) {
                qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kCancel))->click();
            }
        });
        return dialog.DoModal(CChangePass::kTemplate, nullptr);
    }
    int Test(const Bytes& key) {
        // Passes a null new key of length 0, so only whether the key opens the image is used.
        // kChangePasswordOk means it does.
        return volume::ChangePassword(folder_.image().c_str(), key.data(), uint32_t(key.size()), nullptr, 0, false);
    }
    // Texts as loaded in SetUp, for comparing with the boxes that were shown.
    static std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }

    Bytes block_;
    volume::testing::ImageFolder folder_;
    // Records each message box shown and answers question boxes from answers queued with Answer.
    volume::testing::RecordingBoxes boxes_;
    GroupRecord oldRecord_, newRecord_;
};

TEST_F(ChangeKeyDialogTest, TheNewKeyOpensTheImageAndTheOldOneNoLonger) {
    // One click, plus a screenshot named after the dialog template.
    EXPECT_EQ(Run(folder_.image(), kOldKey, true, 1, "change-key-121"), CChangePass::kChange);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_PASS_CHANGED")});
    EXPECT_EQ(Test(kNewKey), volume::kChangePasswordOk);
    EXPECT_EQ(Test(kOldKey), volume::kChangePasswordWrongKey);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    // At least one wipe per group: one for the old group after the attempt, and one for each group
    // at destruction.
    EXPECT_GE(oldRecord_.wipes, 1);
    EXPECT_GE(newRecord_.wipes, 1);
}

TEST_F(ChangeKeyDialogTest, FailuresChangeNothingAndKeepTheDialogOpen) {
    const Bytes before = ReadWhole(folder_.image());
    const fs::path shortImage = folder_.folder() / "short.img";
    Bytes shortBytes = block_;  // a whole header, but under the 8192 bytes a key change reads
    shortBytes.resize(4096);
    volume::testing::WriteWhole(shortImage, shortBytes);
    const struct {
        const char* name;
        std::string path;
        Bytes oldKey;
        bool newAccepted;
        std::vector<std::string> boxes;
        int focused;
    } failures[] = {
        {"a wrong current key", folder_.image(), Material("wrong password"), true, {TextOf("STR_INVALID_PASS")}, 1},
        {"a new key its rules refuse", folder_.image(), kOldKey, false, {}, 0},
        {"an image under 8192 bytes", shortImage, kOldKey, true, {}, 0},
        {"no image there", (folder_.folder() / "missing.img").string(), kOldKey, true, {}, 0},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        boxes_.shown.clear();
        // Only the old record is reset for each row, because the focus count below is checked on
        // it alone.
        oldRecord_ = {};
        const Bytes shortBefore = ReadWhole(shortImage);
        // Two clicks per row, so each expected box and each focus happens twice.
        EXPECT_EQ(Run(row.path, row.oldKey, row.newAccepted, 2), CChangePass::kCancel) << "the dialog stays open";
        // With an accepted new key and no expected text, ChangePassword itself fails, showing one
        // error box per click. Only the start of its text is compared.
        if (row.boxes.empty() && row.newAccepted) {
            ASSERT_EQ(boxes_.shown.size(), 2u);
            EXPECT_TRUE(boxes_.shown[0].text.starts_with(TextOf("STR_ERROR_IN_CHANGING_PASS")));
        } else if (!row.boxes.empty()) {
            EXPECT_EQ(boxes_.Texts(), std::vector<std::string>(2, row.boxes[0]));
        } else {
            // A refused new key stops Change before the current key is built, so no box is shown.
            EXPECT_TRUE(boxes_.shown.empty());
        }
        // One FocusPassword per wrong-key click, so 2 for that row and 0 for the others.
        EXPECT_EQ(oldRecord_.focused, row.focused * 2);
        EXPECT_EQ(ReadWhole(folder_.image()), before);
        // The short image is checked too, since its row must not have rewritten it.
        EXPECT_EQ(ReadWhole(shortImage), shortBefore);
        EXPECT_FALSE(folder_.HasJournal());
    }
}

// The image mounted as K: (any other is not), its header as the driver reads
// it, and the dismounts asked for.
class MountedAsK : public MountedImages {
public:
    MountedAsK(std::string image, Bytes header, bool dismounts)
        : image_(std::move(image)), header_(std::move(header)), dismounts_(dismounts) {}
    std::optional<MountedDisk> Find(const std::string& imagePath) override {
        if (imagePath != image_) return std::nullopt;
        // The slot is 'K' - 'C', which is 8. ReadHeader and the test's dismount check both expect
        // that number.
        return MountedDisk{'K' - 'C', "K:"};
    }
    bool ReadHeader(int slot, std::vector<uint8_t>& block) override {
        // The header is copied out for any slot, but only slot 8 reports it as readable.
        block = header_;
        return slot == 'K' - 'C';
    }
    bool Dismount(int slot) override {
        // Every dismount asked for is recorded, whether or not this row makes it succeed.
        dismounted.push_back(slot);
        return dismounts_;
    }

    std::vector<int> dismounted;

private:
    std::string image_;
    Bytes header_;
    bool dismounts_;
};

// The key of a mounted image: the disk is named with its folder and the user
// is asked to dismount it; only a dismounted disk's key is changed, and a
// wrong current key is told from the mounted header with nothing dismounted.
TEST_F(ChangeKeyDialogTest, AMountedImageIsOfferedADismountFirst) {
    const Bytes before = ReadWhole(folder_.image());
    const struct {
        const char* name;
        Bytes oldKey;
        std::vector<int> answers;
        bool dismounts;
        std::vector<std::string> boxes;  // "?" stands for the question
        int result;
    } rows[] = {
        {"Yes: dismounted, then changed",
         kOldKey,
         {volume::kIdYes},
         true,
         {"?", TextOf("STR_PASS_CHANGED")},
         CChangePass::kChange},
        {"No: the disk stays and the key too", kOldKey, {volume::kIdNo}, true, {"?"}, CChangePass::kCancel},
        {"a dismount that does not happen",
         kOldKey,
         {volume::kIdYes},
         false,
         {"?", TextOf("STR_CHANGEKEY_NOT_DISMOUNTED")},
         CChangePass::kCancel},
        {"a wrong current key",
         Material("wrong password"),
         {},
         true,
         {TextOf("STR_INVALID_PASS")},
         CChangePass::kCancel},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the original bytes, because the Yes row rewrites the image.
        volume::testing::WriteWhole(folder_.image(), before);
        boxes_.shown.clear();
        // Queues the answers for the question box. The wrong-key row queues none, because it is
        // never asked.
        for (const int answer : row.answers) boxes_.Answer(answer);
        // Uses block_ as the mounted header, so it opens only with kOldKey and a wrong key is
        // caught before any question.
        MountedAsK mounted(folder_.image(), block_, row.dismounts);
        EXPECT_EQ(Run(folder_.image(), row.oldKey, true, 1, nullptr, &mounted), row.result);
        ASSERT_EQ(boxes_.shown.size(), row.boxes.size());
        for (size_t i = 0; i < row.boxes.size(); ++i) {
            if (row.boxes[i] != "?") {
                EXPECT_EQ(boxes_.shown[i].text, row.boxes[i]);
                continue;
            }
            const std::string& question = boxes_.shown[i].text;
            EXPECT_EQ(boxes_.shown[i].buttons, volume::BoxButtons::kYesNo);
            EXPECT_NE(question.find(TextOf("STR_CHANGEKEY_MOUNTED")), std::string::npos) << question;
            // The disk is named as "K:", an em dash, then its folder.
            EXPECT_NE(question.find("K: \u2014 "), std::string::npos) << question;
            EXPECT_NE(question.find("media/cryvane/K"), std::string::npos) << "where the files are: " << question;
            EXPECT_EQ(question.find("another program"), std::string::npos) << question;
        }
        const bool asked = !row.answers.empty();
        // A dismount is asked for only after Yes. No and the wrong key leave the list empty.
        EXPECT_EQ(mounted.dismounted,
                  asked && row.answers[0] == volume::kIdYes ? std::vector<int>{'K' - 'C'} : std::vector<int>{});
        // The new key must open the image exactly in the row whose dialog ended with kChange.
        EXPECT_EQ(Test(kNewKey) == volume::kChangePasswordOk, row.result == CChangePass::kChange);
        if (row.result != CChangePass::kChange) {
            EXPECT_EQ(ReadWhole(folder_.image()), before);
        }
    }
}

// The dialog over the program's own key-source controls: the keys are typed
// into its widgets and built as mounting builds them.
class ChangeKeyWidgetsTest : public ChangeKeyDialogTest {
protected:
    // Rebuilds the image under the key the real controls derive from "current password", which
    // differs from kOldKey's raw bytes.
    void SetUp() override {
        ChangeKeyDialogTest::SetUp();
        keyFile_ = folder_.folder() / "second.key";
        volume::testing::WriteWhole(keyFile_, volume::testing::RandomBytes(100, 3));
        block_ = volume::testing::SaveBlock(
            volume::testing::NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES),
            KeyOf("current password"));
        folder_.MakeImage(block_);
    }
    // The key material of a password, with the key file when one is given.
    Bytes KeyOf(const char* password, bool withKeyFile = false) const {
        Bytes key(volume::kKeyMaterialSize);
        uint32_t length = 0;
        // The key-file bit is added only when asked. A password alone gives just kKeyModePassword.
        const uint32_t mode = volume::kKeyModePassword | (withKeyFile ? uint32_t(volume::kKeyModeKeyFile) : 0u);
        EXPECT_TRUE(volume::MakePassword(mode, key.data(), &length, password, nullptr,
                                         withKeyFile ? keyFile_.c_str() : nullptr, false, nullptr));
        // Trimmed to the length MakePassword reports, so that Test passes exactly the built
        // material.
        key.resize(length);
        return key;
    }
    struct Typed {
        const char* oldPassword;
        const char* newPassword;
        const char* confirmation;
        bool withKeyFile;
    };
    // Types into the dialog's widgets and clicks Change once (then Cancel
    // when the dialog is still open); the dialog's result.
    int Type(const Typed& typed, const char* screenshot = nullptr) {
        CChangePass dialog(MakeKeyGroupControls, false);
        QTimer::singleShot(0, [&] {
            // Ids 1183, 1190 and 1192 take the current password, the new password and its
            // confirmation. Ids 1195 and 1196 are the new group's key-file box and path.
            auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); };
            edit(1180)->setText(QString::fromStdString(folder_.image()));
            edit(1183)->setText(QString::fromUtf8(typed.oldPassword));
            edit(1190)->setText(QString::fromUtf8(typed.newPassword));
            edit(1192)->setText(QString::fromUtf8(typed.confirmation));
            if (typed.withKeyFile) {
                auto* keyFileBox = qobject_cast<QAbstractButton*>(dialog.Control(1195));
                // The key-file path stays disabled until its box is checked.
                EXPECT_FALSE(edit(1196)->isEnabled());
                keyFileBox->click();
                EXPECT_TRUE(edit(1196)->isEnabled());
                EXPECT_TRUE(edit(1190)->isEnabled()) << "a key file comes beside the password";
                edit(1196)->setText(QString::fromStdString(keyFile_));
            }
            if (screenshot != nullptr) {
                fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
                dialog.window()->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png")
                                                 .arg(QLatin1String(screenshot)));
            }
            // One click. A refusal leaves the dialog open, and it is cancelled below.
            qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kChange))->click();
            if (dialog.window() != nullptr && dialog.window()->isVisible()) {
                qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kCancel))->click();
            }
        });
        return dialog.DoModal(CChangePass::kTemplate, nullptr);
    }

    fs::path keyFile_;
};

TEST_F(ChangeKeyWidgetsTest, TheTypedNewKeyOpensTheImageAndTheOldOneNoLonger) {
    const Bytes oldKey = KeyOf("current password");
    EXPECT_EQ(Type({"current password", "a new password", "a new password", false}, "change-key-typed-121"),
              CChangePass::kChange);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_PASS_CHANGED")});
    EXPECT_EQ(Test(KeyOf("a new password")), volume::kChangePasswordOk);
    EXPECT_EQ(Test(oldKey), volume::kChangePasswordWrongKey);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
}

TEST_F(ChangeKeyWidgetsTest, SevenCharactersCountOnlyBesideAKeyFile) {
    // A seven-character new password on its own is refused with the short-password box.
    EXPECT_EQ(Type({"current password", "seven77", "seven77", false}), CChangePass::kCancel);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_SHORT_PASSWORD")});
    EXPECT_EQ(Test(KeyOf("current password")), volume::kChangePasswordOk) << "nothing changed";

    boxes_.shown.clear();
    // The same seven characters are accepted when a key file is used beside them.
    EXPECT_EQ(Type({"current password", "seven77", "seven77", true}), CChangePass::kChange);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_PASS_CHANGED")});
    EXPECT_EQ(Test(KeyOf("seven77", true)), volume::kChangePasswordOk);
    EXPECT_EQ(Test(KeyOf("seven77")), volume::kChangePasswordWrongKey) << "the key file is part of the key";
}

TEST_F(ChangeKeyWidgetsTest, RefusedKeysLeaveTheImageAsItWas) {
    const Bytes before = ReadWhole(folder_.image());
    const struct {
        Typed typed;
        const char* box;
    } refusals[] = {
        {{"wrong password!", "a new password", "a new password", false}, "STR_INVALID_PASS"},
        {{"current password", "a new password", "a new passwort", false}, "STR_PASS_NOT_CONFIRMED"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.box);
        boxes_.shown.clear();
        // Every refusal leaves the dialog open, so it ends by Cancel.
        EXPECT_EQ(Type(row.typed), CChangePass::kCancel);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf(row.box)});
        EXPECT_EQ(ReadWhole(folder_.image()), before);
        EXPECT_FALSE(folder_.HasJournal());
    }
}

// After a wrong current key only that key is typed again: the new key and
// its confirmation stay in their group.
TEST_F(ChangeKeyWidgetsTest, AWrongCurrentKeyClearsOnlyTheCurrentKey) {
    CChangePass dialog(MakeKeyGroupControls, false);
    QTimer::singleShot(0, [&] {
        auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); };
        auto* change = qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kChange));
        edit(1180)->setText(QString::fromStdString(folder_.image()));
        edit(1183)->setText(QStringLiteral("wrong password!"));
        edit(1190)->setText(QStringLiteral("a new password"));
        edit(1192)->setText(QStringLiteral("a new password"));
        // The first click fails on the current key. The wipe that follows empties only field 1183.
        change->click();
        EXPECT_TRUE(edit(1183)->text().isEmpty());
        EXPECT_EQ(edit(1190)->text().toStdString(), "a new password");
        EXPECT_EQ(edit(1192)->text().toStdString(), "a new password");
        // Retyping just the current key is enough for the second click to change the key and close
        // the dialog.
        edit(1183)->setText(QStringLiteral("current password"));
        change->click();
    });
    EXPECT_EQ(dialog.DoModal(CChangePass::kTemplate, nullptr), CChangePass::kChange);
    // Exactly one wrong-key box, then the success box, across both clicks.
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{TextOf("STR_INVALID_PASS"), TextOf("STR_PASS_CHANGED")}));
    EXPECT_EQ(Test(KeyOf("a new password")), volume::kChangePasswordOk);
}

// F1 asks for the dialog's help page, as its Help button does; here no help
// is installed beside the test, which the user is told.
TEST_F(ChangeKeyWidgetsTest, F1AsksForTheHelpPage) {
    // Captures the program log, where HandleMessage records the help request.
    testing::LogCapture log;
    CChangePass dialog(MakeKeyGroupControls, false);
    QTimer::singleShot(0, [&] {
        dialog.window()->activateWindow();
        // The window must be active for the window-scoped F1 shortcut to fire.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.window()));
        QTest::keyClick(dialog.Control(1180), Qt::Key_F1);
        // Queued again, so Cancel is clicked only after the F1 handling has run.
        QTimer::singleShot(0, [&] { qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kCancel))->click(); });
    });
    EXPECT_EQ(dialog.DoModal(CChangePass::kTemplate, nullptr), CChangePass::kCancel);
    EXPECT_TRUE(log.Contains("ChangePass: user wants to see help"));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // No help is installed beside the test build, so the help call shows a box saying 4.7.html is
    // not installed.
    EXPECT_NE(boxes_.shown[0].text.find("4.7.html is not installed"), std::string::npos) << boxes_.shown[0].text;
}

// Both groups start from the user's saved default key sources: its source
// flags and its key file.
TEST_F(ChangeKeyWidgetsTest, BothGroupsStartFromTheSavedDefaultKeySources) {
    volume::KeyModeSetting saved;
    // Saves password plus key file as the user's default before the dialog is made.
    saved.Build(volume::kKeyModePassword | volume::kKeyModeKeyFile, nullptr, keyFile_.c_str());
    ASSERT_EQ(saved.SaveAsDefault(), 0u);
    CChangePass dialog(MakeKeyGroupControls, false);
    QTimer::singleShot(0, [&] {
        // Each group's password box, key-file box and key-file path, old group first.
        const struct { int password, keyFile, keyFileEdit; } groups[] = {{1182, 1186, 1187}, {1189, 1195, 1196}};
        for (const auto& group : groups) {
            SCOPED_TRACE(group.password);
            EXPECT_TRUE(qobject_cast<QAbstractButton*>(dialog.Control(group.password))->isChecked());
            EXPECT_TRUE(qobject_cast<QAbstractButton*>(dialog.Control(group.keyFile))->isChecked());
            auto* edit = qobject_cast<QLineEdit*>(dialog.Control(group.keyFileEdit));
            EXPECT_TRUE(edit->isEnabled());
            EXPECT_EQ(edit->text().toStdString(), keyFile_.string());
        }
        qobject_cast<QAbstractButton*>(dialog.Control(CChangePass::kCancel))->click();
    });
    EXPECT_EQ(dialog.DoModal(CChangePass::kTemplate, nullptr), CChangePass::kCancel);
    // Removes the saved default so that later tests start without it.
    EXPECT_EQ(volume::DeleteRegistryValue(volume::Hive::CurrentUser, volume::kMainKey, "KeyMode"), 0u);
}

}  // namespace
}  // namespace cv::hub

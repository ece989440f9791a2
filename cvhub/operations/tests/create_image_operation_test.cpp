// Creating an image after the wizard, with a creator that stands in for
// the drive facade: progress from a worker, a cancel during the fill, the
// messages of failures, and what follows a creation.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/operations/create_image_operation.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

// Reports each phase, then fills until cancelled or `fillSteps` are done.
class FakeCreator : public ImageCreator {
public:
    // The status and error code that Create hands back after a complete fill; a test sets them to
    // provoke a failure.
    int status = 0;
    uint32_t lastError = 0;
    // These are atomic because the test's timer callbacks read filled, and may zero fillSteps,
    // while Create is still running.
    std::atomic<int> fillSteps{3};
    std::atomic<int> filled{0};
    std::atomic<bool> stoppedByCancel{false};
    bool prepared = false;
    uint32_t keyMode = 0;
    uint32_t keyLength = 0;
    std::string passwordSeen;

    // Records what the operation passed in (key mode, key length and a copy of the password) so
    // that tests can check these values after the password buffer has been wiped.
    int Create(const volume::ImageCreateRequest& request, const volume::KeyMaterial& key,
               const volume::ImageProgress& progress, std::string& mountPoint, uint32_t& error) override {
        keyMode = request.KeyMode();
        keyLength = key.length;
        passwordSeen = request.password;
        progress(volume::kPhaseAllocate, 100, 100);
        for (int step = 0; step < fillSteps; ++step) {  // a test may end the fill early
            // A false answer from the progress callback means cancel. The fake then stops at once
            // and returns a nonzero status, without formatting and without setting the mount point
            // or the error.
            if (!progress(volume::kPhaseRandomFill, uint32_t(fillSteps), uint32_t(step))) {
                stoppedByCancel = true;
                return 11;
            }
            ++filled;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        progress(volume::kPhaseFormat, 100, 100);
        mountPoint = "Z:";
        error = lastError;
        return status;
    }
    // Marks the disk as prepared only for the mount point that Create reported, so prepared shows
    // that the operation passed that mount point through.
    void PrepareNewDisk(const std::string& mountPoint) override { prepared = mountPoint == "Z:"; }
};

// Collects each header backup request the operation posts; the vector is captured by reference, so
// it must outlive the returned poster.
HeaderBackupPoster PostInto(std::vector<std::unique_ptr<HeaderBackupRequest>>& posted) {
    return [&posted](std::unique_ptr<HeaderBackupRequest> request) { posted.push_back(std::move(request)); };
}

class CreateOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The request points into password_, so the operation's wipe of the password shows up in
        // this buffer afterwards.
        std::strcpy(password_, "long enough password");
        request_.path = "/home/someone/disks/Image1.grd";
        request_.password = password_;
        request_.passwordLength = uint32_t(std::strlen(password_));
    }

    test::ScopedStateRoot root_;
    volume::testing::RecordingBoxes boxes_;
    char password_[volume::kRequestPasswordSize] = {};
    volume::ImageCreateRequest request_;
};

// A Yes to the warning box leads to a header backup request for the freshly mounted disk. The test
// also checks that the last-creation folder becomes the image's parent and that the whole password
// buffer ends up zeroed.
TEST_F(CreateOperationTest, ACreatedImageIsRememberedPreparedAndItsHeaderBackedUpOnYes) {
    FakeCreator creator;
    boxes_.Answer(volume::kIdYes);
    std::vector<std::unique_ptr<HeaderBackupRequest>> posted;
    ASSERT_TRUE(CreateImageFromRequest(nullptr, request_, creator, PostInto(posted)));
    EXPECT_EQ(creator.keyMode, 1u);
    EXPECT_GT(creator.keyLength, 0u);
    EXPECT_EQ(creator.passwordSeen, "long enough password");
    EXPECT_EQ(creator.filled, 3);
    EXPECT_TRUE(creator.prepared);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->startPage, kBackupDestinationPage);
    EXPECT_EQ(posted[0]->mountPoint, "Z:") << "the new disk, mounted";
    EXPECT_EQ(posted[0]->imagePath, "") << "the mounted disk is the source";
    EXPECT_EQ(posted[0]->key.data(), nullptr) << "the mounted disk needs no key";
    EXPECT_EQ(volume::GetDirectoryOfLastCreating(), "/home/someone/disks");
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "STR_WARNING_FALSEIMAGE");
    EXPECT_EQ(boxes_.shown[0].buttons, volume::BoxButtons::kYesNo);
    EXPECT_EQ(std::string(password_, sizeof password_), std::string(sizeof password_, '\0')) << "the password is wiped";
}

// Only a disk with a password is told to keep its password safe.
TEST_F(CreateOperationTest, ADiskWithoutPasswordIsNotToldOfOne) {
    FakeCreator creator;
    const std::filesystem::path keyFile = root_.path() / "disk.kcp";
    // A 64-byte key file stands in for the password, so the key mode changes and the warning text
    // without the password note is shown.
    std::ofstream(keyFile, std::ios::binary) << std::string(64, 'k');
    request_.passwordLength = 0;
    password_[0] = '\0';
    request_.keyFile = keyFile.string();
    std::vector<std::unique_ptr<HeaderBackupRequest>> posted;
    ASSERT_TRUE(CreateImageFromRequest(nullptr, request_, creator, PostInto(posted)));
    EXPECT_EQ(creator.keyMode, 4u);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"STR_WARNING_FALSEIMAGE_NOPASS"});
}

// Unlike the first test, no Yes is queued for the warning box, and then no header backup request
// is posted.
TEST_F(CreateOperationTest, NoAsksForNoHeaderBackup) {
    FakeCreator creator;
    std::vector<std::unique_ptr<HeaderBackupRequest>> posted;
    ASSERT_TRUE(CreateImageFromRequest(nullptr, request_, creator, PostInto(posted)));
    EXPECT_TRUE(posted.empty());
}

TEST_F(CreateOperationTest, ACancelDuringTheFillEndsQuietly) {
    FakeCreator creator;
    // The fill is made far longer than the test needs, so the cancel arrives while Create is still
    // filling.
    creator.fillSteps = 1000000;
    // Cancel once the dialog is up and the fill has begun.
    std::function<void()> cancelWhenFilling;
    // Polls every 5 ms until a modal dialog exists and at least 5 steps are filled, so the cancel
    // lands in the fill phase and not during allocation.
    cancelWhenFilling = [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || creator.filled < 5) {
            QTimer::singleShot(5, cancelWhenFilling);
            return;
        }
        auto* cancel = dialog->findChild<QAbstractButton*>(QStringLiteral("1102"));
        if (cancel == nullptr) {
            // Zeroing fillSteps ends the fake's loop, so a missing button fails the test instead
            // of hanging it.
            ADD_FAILURE() << "no cancel button";
            creator.fillSteps = 0;
            return;
        }
        cancel->click();
    };
    QTimer::singleShot(0, cancelWhenFilling);
    boxes_.Answer(volume::kIdYes);
    std::vector<std::unique_ptr<HeaderBackupRequest>> posted;
    EXPECT_FALSE(CreateImageFromRequest(nullptr, request_, creator, PostInto(posted)));
    EXPECT_TRUE(posted.empty()) << "nothing to back up";
    EXPECT_TRUE(creator.stoppedByCancel);
    EXPECT_LT(creator.filled, 1000000);
    EXPECT_FALSE(creator.prepared);
    // A cancel shows no box at all; the streamed text is evaluated only when the expectation
    // fails, and then front() is valid.
    EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown.front().text;
    // A cancelled creation does not record its folder.
    EXPECT_TRUE(volume::GetDirectoryOfLastCreating().empty());
    EXPECT_EQ(std::string(password_, sizeof password_), std::string(sizeof password_, '\0'));
}

TEST_F(CreateOperationTest, AFailureShowsItsOneMessage) {
    // Each box's text is matched only as a prefix, because a failure may append the system's text
    // for the saved error after the key.
    const struct {
        int status;
        uint32_t lastError;
        const char* text;  // the start of the box's text
    } cases[] = {{1, 5, "STR_CREATE_ERROR"},
                 {7, 0, "STR_CREATE_NO_LETTER"},
                 {10, 0, "STR_ERROR_FORMAT"},
                 {2, 0, "STR_CREATE_ERROR"}};
    // Each case gets fresh boxes and a refilled password, since every call wipes the password
    // buffer.
    for (const auto& c : cases) {
        volume::testing::RecordingBoxes boxes;
        std::strcpy(password_, "long enough password");
        FakeCreator creator;
        creator.status = c.status;
        creator.lastError = c.lastError;
        boxes.Answer(volume::kIdYes);
        std::vector<std::unique_ptr<HeaderBackupRequest>> posted;
        EXPECT_FALSE(CreateImageFromRequest(nullptr, request_, creator, PostInto(posted))) << c.status;
        EXPECT_TRUE(posted.empty()) << c.status;
        ASSERT_EQ(boxes.shown.size(), 1u) << c.status;
        EXPECT_EQ(boxes.shown[0].text.rfind(c.text, 0), 0u) << boxes.shown[0].text;
        EXPECT_EQ(boxes.shown[0].icon, volume::BoxIcon::kError);
        EXPECT_FALSE(creator.prepared);
    }
}

// Create runs while the wizard is up: a failed fill tells its own message
// and keeps the wizard and the password for another attempt; a created
// image or a cancelled one ends it.
TEST_F(CreateOperationTest, AFailedCreationKeepsTheWizardAndThePassword) {
    FakeCreator creator;
    std::vector<bool> ends;  // what each Create answered the wizard
    std::string passwordAtRetry;
    CreateOperationHooks hooks;
    hooks.runWizard = [&](volume::ImageCreateRequest& request, const CreateRunner& create) {
        std::strcpy(request.password, "long enough password");
        request.passwordLength = uint32_t(std::strlen(request.password));
        creator.status = 28;  // the random fill failed
        ends.push_back(create(nullptr));
        passwordAtRetry = request.password;
        creator.status = 0;
        ends.push_back(create(nullptr));
        return ends.back();
    };
    EXPECT_TRUE(RunCreateWizard(nullptr, "/srv/images", false, creator, hooks));
    EXPECT_EQ(ends, (std::vector<bool>{false, true}));
    EXPECT_EQ(passwordAtRetry, "long enough password");
    EXPECT_EQ(creator.passwordSeen, "long enough password");
    // Only the failed fill's box is checked; boxes shown after the successful second attempt are
    // allowed.
    ASSERT_GE(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text.rfind("STR_CREATE_FILL", 0), 0u) << boxes_.shown[0].text;
    EXPECT_TRUE(creator.prepared);
}

TEST_F(CreateOperationTest, TheWizardStartsInTheFolderOfTheLastCreation) {
    FakeCreator creator;
    const struct {
        const char* stored;  // null: nothing stored
        const char* folder;  // the caller's, or null
        std::string expected;
    } cases[] = {{nullptr, nullptr, std::string(std::getenv("HOME") ? std::getenv("HOME") : "/") + "/Image1.grd"},
                 {"/srv/images", nullptr, "/srv/images/Image1.grd"},
                 {"/srv/images", "/media/stick", "/media/stick/Image1.grd"}};
    // The stored folder persists across cases, and the caller's folder wins over it. With nothing
    // stored, the wizard starts in HOME, or in / when HOME is unset.
    for (const auto& c : cases) {
        if (c.stored != nullptr) volume::SetDirectoryOfLastCreating(c.stored);
        std::string seen;
        CreateOperationHooks hooks;
        hooks.runWizard = [&](volume::ImageCreateRequest& request, const CreateRunner&) {
            seen = request.path;
            // The password buffer is supplied even when the wizard returns without creating
            // anything.
            EXPECT_NE(request.password, nullptr);
            return false;
        };
        EXPECT_FALSE(RunCreateWizard(nullptr, c.folder, false, creator, hooks));
        EXPECT_EQ(std::filesystem::path(seen), std::filesystem::path(c.expected)) << (c.folder ? c.folder : "-");
    }
}

}  // namespace
}  // namespace cv::hub

/*
 * Tests WipeAndDeleteFile on a real 8192-byte image in a per-test user folder. The fixture starts
 * the cipher host with a default plug-in so random bytes can be had, writes the image, and
 * hard-links it as "kept", so the bytes left behind by a wipe can still be read through that
 * second name. Each test checks the returned win32 code and whether the image's name still exists.
 * A held share, an injected fsync fault, a host without plug-in, bad names and a switch to another
 * user drive the failure and permission cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "cvcipher/crypt_api.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/helpers/file_wipe.h"
#include "tests/support/file_faults.h"
#include "tests/support/user_root.h"
#include "tests/support/build_paths.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FailCall;
using testing::FaultGuard;
using testing::UserRootTest;

// Random bytes come from the cipher host's default plug-in.
void StartCipherHost(bool withDefaultPlugin) {
    // Crypt_End comes first so that a host started by SetUp is shut down before being started
    // again; WithoutRandomBytesTheWipeFails relies on this to restart the host without a plug-in.
    Crypt_End();
    ASSERT_EQ(Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str()), CRYPT_OK);
    if (!withDefaultPlugin) return;
    CryptGuid algorithms[64];
    uint32_t count = 64;
    // count goes in as the array's capacity of 64 and comes back as the number of algorithms
    // listed; the first algorithm's plug-in becomes the default.
    ASSERT_EQ(Crypt_QueryAlgoList(algorithms, &count), CRYPT_OK);
    ASSERT_GT(count, 0u);
    CryptGuid plugin{};
    ASSERT_EQ(Crypt_QueryAlgoPlugin(algorithms[0], &plugin), CRYPT_OK);
    Crypt_SetDefaultPlugin(plugin);
}

class FileWipeTest : public UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        StartCipherHost(true);
        image_ = root() / "image.grd";
        // Two 4096-byte halves of 'A': the wipe is expected to change only the first, so the
        // second half shows how far it reached.
        WriteFile(image_, std::string(8192, 'A'));
        // A second name keeps the file's bytes readable after the delete.
        fs::create_hard_link(image_, root() / "kept");
    }
    void TearDown() override {
        Crypt_End();
        UserRootTest::TearDown();
    }
    std::string Kept() { return ReadFile(root() / "kept"); }

    fs::path image_;
};

TEST_F(FileWipeTest, OverwritesTheHeaderThenDeletes) {
    ASSERT_EQ(WipeAndDeleteFile(image_.string()), win32::kSuccess);
    EXPECT_FALSE(fs::exists(image_));
    const std::string bytes = Kept();
    ASSERT_EQ(bytes.size(), 8192u);
    const std::string header = bytes.substr(0, 4096);
    // The last pass is random: neither the old bytes nor a fixed pattern remain.
    EXPECT_EQ(std::count(header.begin(), header.end(), 'A') < 64, true);
    EXPECT_NE(header, std::string(4096, '\0'));
    EXPECT_NE(header, std::string(4096, '\xFF'));
    // The tail beyond the first 4096 bytes keeps its 'A' bytes.
    EXPECT_EQ(bytes.substr(4096), std::string(4096, 'A'));
}

TEST_F(FileWipeTest, AFileInUseIsRefusedAndKept) {
    files::File holder;
    // The holder shares reading only, so the wipe is refused with a sharing violation while this
    // handle stays open.
    ASSERT_EQ(files::File::Open(image_, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, holder),
              win32::kSuccess);
    EXPECT_EQ(WipeAndDeleteFile(image_.string()), win32::kSharingViolation);
    EXPECT_TRUE(fs::exists(image_));
    // All 8192 'A' bytes remain: nothing was overwritten before the refusal.
    EXPECT_EQ(Kept(), std::string(8192, 'A'));
}

TEST_F(FileWipeTest, AFailedPassIsReportedAndTheFileStays) {
    FaultGuard guard;
    FailCall(Call::kFsync, 3, EIO);  // the third pass does not reach the disk
    EXPECT_NE(WipeAndDeleteFile(image_.string()), win32::kSuccess);
    // Only the name is checked; what earlier passes wrote is not.
    EXPECT_TRUE(fs::exists(image_));
}

TEST_F(FileWipeTest, WithoutRandomBytesTheWipeFails) {
    // Restarting the host without a default plug-in leaves no source of random bytes, and the wipe
    // fails with kGenFailure while the name stays.
    StartCipherHost(false);
    EXPECT_EQ(WipeAndDeleteFile(image_.string()), win32::kGenFailure);
    EXPECT_TRUE(fs::exists(image_));
}

TEST_F(FileWipeTest, MissingFileAndFolderAreErrors) {
    EXPECT_EQ(WipeAndDeleteFile((root() / "missing").string()), win32::kFileNotFound);
    // A folder is refused with access denied, and an empty path with an invalid parameter.
    EXPECT_EQ(WipeAndDeleteFile(root().string()), win32::kAccessDenied);
    EXPECT_EQ(WipeAndDeleteFile(""), win32::kInvalidParameter);
}

// A read-only image of the caller's own is made writable and wiped. Run as
// another user when the test runs as root, whom no mode bit stops.
TEST_F(FileWipeTest, AReadOnlyFileOfTheCallersOwnIsWiped) {
    // When running as root, 65534 is taken as the other user; otherwise the caller is its own
    // target.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const fs::path folder = root() / "own";
    fs::create_directories(folder);
    const fs::path readOnly = folder / "ro.grd";
    WriteFile(readOnly, std::string(4096, 'B'));
    ::chmod(readOnly.c_str(), 0444);
    // Folder and file both belong to that user, so the child may change the file's mode and remove
    // its name from the folder.
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    ASSERT_EQ(::chown(readOnly.c_str(), user, user), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user, since after setresuid the process may no longer
        // change its group; 90 marks a failed switch and 1 a failed wipe.
        if (::geteuid() == 0 && (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)) _exit(90);
        _exit(WipeAndDeleteFile(readOnly.string()) == win32::kSuccess ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // status is printed on failure to tell exit code 90 from 1 or a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(readOnly));
}

}  // namespace
}  // namespace cv::volume

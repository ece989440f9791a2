// The facade's names, its idea of one disk, and what it refuses before it
// asks the driver anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/last_error.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "client/drives/disk_identity.h"
#include "client/drives/mount_status.h"
#include "client/drives/virtual_driver.h"
#include "client/mount/mount_library.h"
#include "volume/imagefile/create_image.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// The mount library's failures that the dialogs tell apart keep their own
// facade statuses; an invalid image must never read as a wrong password.
TEST(VirtualDriveTest, MountFailuresKeepTheirOwnStatuses) {
    // Three library failures (failed, no driver, bad letter) all become the facade's driver error.
    // Every other library status in this table keeps a facade status of its own.
    const struct {
        int library;
        int facade;
    } cases[] = {
        {kMountNoMemory, kDriveNoMemory},         {kMountCannotOpen, kDriveCannotOpen},
        {kMountOnOurDisk, kDriveOnProtectedDisk}, {kMountInvalidImage, kDriveInvalidImage},
        {kMountWrongKey, kDriveInvalidPassword},  {kMountBadFolder, kDriveBadFolder},
        {kMountFailed, kDriveDriverError},        {kMountNoDriver, kDriveDriverError},
        {kMountBadLetter, kDriveDriverError},
    };
    // The library status is streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(DriveStatusOfMount(c.library), c.facade) << c.library;
    // Library status 9 is not in the table and must come out as facade status 13. Both numbers are
    // pinned as plain integers, so renumbering either list fails here.
    EXPECT_EQ(DriveStatusOfMount(9), 13) << "the numbers the programs were written against";
}

// Names are compared exactly as they stand, spelling included. Statuses without a name of their
// own, such as 11, 24 to 27, 30 and -1, must all read "Unknown error".
TEST(VirtualDriveTest, StatusesKeepTheirNames) {
    const struct {
        int status;
        const char* name;
    } cases[] = {
        {0, "OK"},
        {2, "Driver error"},
        {8, "Size of file if too big"},
        {11, "Unknown error"},
        {14, "Container is on protected disk"},
        {16, "invalid file size"},
        {17, "Drive is being unmonted has open files"},
        {18, "Acces denied"},
        {23, "Folder is in use"},
        {24, "Unknown error"},
        {25, "Unknown error"},
        {26, "Unknown error"},
        {27, "Unknown error"},
        {28, "Random fill failed"},
        {30, "Unknown error"},
        {-1, "Unknown error"},
    };
    // EXPECT_STREQ compares the characters, not the pointers, so returning the same text from
    // another buffer still passes.
    for (const auto& c : cases) EXPECT_STREQ(CVirtualDriverErrorName(c.status), c.name) << c.status;
}

// SameDisk is tried on an existing file under several names, on a file that does not exist, on
// partition volume names written in two forms, and on empty strings.
TEST(VirtualDriveTest, OneFileIsOneDiskHoweverItIsNamed) {
    test::ScopedStateRoot root;
    const fs::path image = root.path() / "a.grd";
    const fs::path other = root.path() / "b.grd";
    // The two files get different contents, so they are distinct files.
    std::ofstream(image) << "a";
    std::ofstream(other) << "b";
    // The hard link and the symlink both lead to a.grd; SameDisk must treat each as the same disk
    // as a.grd.
    fs::create_hard_link(image, root.path() / "hard.grd");
    fs::create_symlink(image, root.path() / "soft.grd");
    const std::string volume = "\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\";
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {image.string(), image.string(), true},
        {image.string(), (root.path() / "hard.grd").string(), true},
        {image.string(), (root.path() / "soft.grd").string(), true},
        {image.string(), (root.path() / "./a.grd").string(), true},
        {image.string(), other.string(), false},
        {image.string(), (root.path() / "A.grd").string(), false},
        {(root.path() / "gone.grd").string(), (root.path() / "gone.grd").string(), true},
        {(root.path() / "gone.grd").string(), (root.path() / "Gone.grd").string(), false},
        {volume, "\\??\\Volume{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", true},
        {volume, "\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c40}", false},
        {volume, image.string(), false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameDisk(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The limit is exact: "/" plus 2034 characters, 2035 in all, fits, and one more character does
    // not.
    EXPECT_TRUE(ImageNameFits("/" + std::string(2034, 'x')));
    EXPECT_FALSE(ImageNameFits("/" + std::string(2035, 'x')));
}

// Each row is a Create request that must fail with its own status and leave no file behind. Sizes
// under the file system's minimum (0x300000 bytes for NTFS, 0x100000 for ext4), size mode 0 and
// kNewFileSystemCount are all refused with 1 and kInvalidParameter.
TEST(VirtualDriveTest, BadRequestsChangeNothing) {
    test::ScopedStateRoot root;
    CVirtualDriver driver;
    const uint8_t key[64] = {7};
    const fs::path image = root.path() / "new.grd";
    const struct {
        const char* what;
        int slot;
        std::string path;
        uint64_t bytes;
        uint32_t sizeMode;
        uint32_t fileSystem;
        int status;
        uint32_t lastError;
    } cases[] = {
        {"NTFS of one byte under 3 MB", -1, image.string(), 0x300000 - 1, 1, kNewFileSystemNtfs, 1,
         win32::kInvalidParameter},
        {"NTFS of size mode 0", -1, image.string(), 64 << 20, 0, kNewFileSystemNtfs, 1, win32::kInvalidParameter},
        {"ext4 of one byte under 1 MB", -1, image.string(), 0x100000 - 1, 1, kNewFileSystemExt4, 1,
         win32::kInvalidParameter},
        {"ext4 of size mode 0", -1, image.string(), 64 << 20, 0, kNewFileSystemExt4, 1, win32::kInvalidParameter},
        {"a file system of no name", -1, image.string(), 64 << 20, 1, kNewFileSystemCount, 1, win32::kInvalidParameter},
        {"sectors past 32 bits", -1, image.string(), 512 * (uint64_t{1} << 32) - 511, 1, kNewFileSystemFat, 8, 0},
        {"the letter C:", 0, image.string(), 8 << 20, 1, kNewFileSystemFat, 19, 0},
        {"a folder slot", 30, image.string(), 8 << 20, 1, kNewFileSystemFat, 19, 0},
        {"a name too long", -1, "/" + std::string(2040, 'n'), 8 << 20, 1, kNewFileSystemFat, 6, 0},
    };
    for (const auto& c : cases) {
        ImageCreateRequest request;
        request.path = c.path;
        request.size = c.bytes;
        request.SizeMode = c.sizeMode;
        request.fileSystem = c.fileSystem;
        int slot = c.slot;
        // The last error is cleared first, so a value left from an earlier row cannot satisfy the
        // check. It is checked only on rows that expect one.
        SetLastError(0);
        EXPECT_EQ(driver.Create(request, {key, sizeof key}, nullptr, slot), c.status) << c.what;
        if (c.lastError != 0) {
            EXPECT_EQ(GetLastError(), c.lastError) << c.what;
        }
        // This is checked after every row, including the long-name row whose path differs.
        EXPECT_FALSE(fs::exists(image)) << c.what;
    }
    // Slots outside the driver's 64 touch no record.
    VirtualDrive record;
    EXPECT_EQ(driver.GetImageInfo(64, &record), kDriveInvalidParameter);
    EXPECT_EQ(driver.GetImageInfo(-1, &record), kDriveInvalidParameter);
    EXPECT_EQ(driver.CompressToSparse(64), kDriveInvalidParameter);
    EXPECT_EQ(driver.CompressToSparse(-2), kDriveInvalidParameter);
    EXPECT_EQ(driver.Unmount(64, true), kDriveInvalidParameter);
    EXPECT_EQ(driver.Unmount(-1, false), kDriveInvalidParameter);
    // Mount refuses slot 70 the same way, before any key is used.
    EXPECT_EQ(driver.Mount({.slot = 70, .key = {key, sizeof key}}), kDriveInvalidParameter);
}

// A new image never goes through a link at its name, nor over a file that is
// not the user's own: refused (5) before anything is written, and the file
// the name leads to stays as it was.
TEST(VirtualDriveTest, ALinkOrAnotherUsersFileAtTheImageNameIsNotWritten) {
    test::ScopedStateRoot root;
    CVirtualDriver driver;
    const uint8_t key[64] = {7};
    const fs::path precious = root.path() / "precious";
    const fs::path image = root.path() / "new.grd";
    const struct {
        const char* what;
        bool link;
        bool needsRoot;
    } cases[] = {
        {"a link to the user's file", true, false},
        {"another user's file", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Handing a file to another owner needs root, so that case is skipped for other users.
        if (c.needsRoot && ::geteuid() != 0) continue;
        // The file is written again on each round, 8 bytes, so the size checks below detect any
        // truncation or growth.
        std::ofstream(precious) << "precious";
        if (c.link) {
            fs::create_symlink(precious, image);
        } else {
            fs::copy_file(precious, image);
            // The copy at the image name gets another owner, so it is not the user's own file.
            ASSERT_EQ(::chown(image.c_str(), 4343, 4343), 0);
        }
        ImageCreateRequest request;
        request.path = image.string();
        request.size = 8 << 20;
        request.SizeMode = kSizeSparse;
        int slot = -1;
        SetLastError(0);
        EXPECT_EQ(driver.Create(request, {key, sizeof key}, nullptr, slot), kDriveSystemError);
        EXPECT_EQ(GetLastError(), win32::kAccessDenied);
        EXPECT_EQ(fs::file_size(precious), 8u);
        // Both files keep their 8 bytes, so neither was truncated nor grown to the requested 8 MB.
        EXPECT_EQ(fs::file_size(image), 8u);
        EXPECT_EQ(fs::is_symlink(image), c.link);
        // fs::remove deletes the link itself, not its target, so the next case starts with nothing
        // at the image name.
        fs::remove(image);
    }
}

}  // namespace
}  // namespace cv::volume

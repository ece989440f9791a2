// What the mount library refuses before it asks the driver anything, and
// the statuses the driver's refusals become.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_state_root.h"
#include "client/mount/driver_calls.h"
#include "client/mount/mount_library.h"
#include "platform/base/win32_errors.h"
#include "volume/keys/key_build.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// Only the first three bytes are set; these cases look only at whether a key pointer and a size
// are given.
constexpr uint8_t kKey[64] = {1, 2, 3};

// Only the driver's word that the key does not open the header is a wrong
// key; a service that cannot decrypt at all (no cipher plug-in) answers as
// a failure of its own.
TEST(MountArgumentsTest, OnlyACrcRefusalIsAWrongKey) {
    // Only kCrc maps to kMountWrongKey. Other codes map to their own statuses, and unlisted ones
    // such as access denied become kMountFailed.
    const struct {
        uint32_t error;
        int status;
    } cases[] = {{win32::kCrc, kMountWrongKey},
                 {win32::kInvalidFunction, kMountInvalidImage},
                 {win32::kFileCorrupt, kMountImageDamaged},
                 {win32::kDiskFull, kMountNoRoomForRecord},
                 {win32::kGenFailure, kMountFailed},
                 {win32::kAccessDenied, kMountFailed}};
    for (const auto& c : cases) EXPECT_EQ(DriverErrorStatus(c.error), c.status) << c.error;
}

TEST(MountArgumentsTest, RefusalsComeInTheirOrder) {
    // 2041 characters, longer than the driver's name field.
    const std::string longImage = "/" + std::string(2040, 'i');
    // The rows follow the order of the checks. The letter comes first, even when a folder is
    // named. Then the image name is checked, then the key mode, the token name and the password,
    // and the image name's length only after the key arguments. Mode bit 1 asks for a password and
    // bit 2 for a token object; a mode of 8 alone names no source.
    const struct {
        const char* what;
        int letter;
        const char* image;
        uint32_t mode;
        const char* object;
        const void* source;
        uint32_t size;
        const char* folder;
        int status;
    } cases[] = {
        {"C:", 'C', "/i.grd", 1, nullptr, kKey, 64, nullptr, kMountBadLetter},
        {"B:", 'B', "/i.grd", 1, nullptr, kKey, 64, nullptr, kMountBadLetter},
        {"a folder slot's code", 'Z' + 3, "/i.grd", 1, nullptr, kKey, 64, nullptr, kMountBadLetter},
        {"lower case", 'k', "/i.grd", 1, nullptr, kKey, 64, nullptr, kMountBadLetter},
        {"no image", 'K', nullptr, 1, nullptr, kKey, 64, nullptr, kMountBadName},
        {"empty image", 'K', "", 1, nullptr, kKey, 64, nullptr, kMountBadName},
        {"no source of key", 'K', "/i.grd", 0, nullptr, kKey, 64, nullptr, kMountNoKeySource},
        {"other bits only", 'K', "/i.grd", 8, nullptr, kKey, 64, nullptr, kMountNoKeySource},
        {"token without name", 'K', "/i.grd", 2, nullptr, kKey, 64, nullptr, kMountNoObjectName},
        {"token with empty name", 'K', "/i.grd", 3, "", kKey, 64, nullptr, kMountNoObjectName},
        {"password without source", 'K', "/i.grd", 1, nullptr, nullptr, 64, nullptr, kMountNoPassword},
        {"password of no bytes", 'K', "/i.grd", 1, nullptr, kKey, 0, nullptr, kMountEmptyPassword},
        {"a name too long for the driver", 'K', longImage.c_str(), 1, nullptr, kKey, 64, nullptr, kMountBadName},
        // A folder with a letter code that is a letter: the letter counts.
        {"folder with C:", 'C', "/i.grd", 1, nullptr, kKey, 64, "/srv", kMountBadLetter},
    };
    for (const auto& c : cases) {
        // The slot starts at 99, so each refusal must be seen writing -1 to it.
        int slot = 99;
        EXPECT_EQ(CVMount(c.letter, c.image, 0, 0, c.mode, c.object, c.source, c.size, nullptr, c.folder, &slot),
                  c.status)
            << c.what;
        EXPECT_EQ(slot, -1) << c.what;
    }
}

// Each failure of the key builder keeps its own status, which the dialogs
// turn into their own messages.
TEST(MountArgumentsTest, EveryKeyBuildFailureHasItsStatus) {
    // Statuses from the key builder each keep a distinct mount status. The source and identical
    // failures, and an unknown code such as 99, all become kMountFailed.
    const struct {
        uint32_t built;
        int status;
    } cases[] = {
        {kKeyBuildNoMemory, kMountNoMemory},
        {kKeyBuildTokenFailed, kMountTokenUnreadable},
        {kKeyBuildFileError, kMountKeyFileUnreadable},
        {kKeyBuildFileShort, kMountKeyFileShort},
        {kKeyBuildFileNotReady, kMountKeyNotReady},
        {kKeyBuildFileNotFound, kMountKeyFileMissing},
        {kKeyBuildBadSource, kMountFailed},
        {kKeyBuildNoSource, kMountFailed},
        {kKeyBuildIdentical, kMountFailed},
        {99, kMountFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyBuildMountStatus(c.built), c.status) << c.built;
}

TEST(MountArgumentsTest, PartitionsAndQueriesRefuseBadArguments) {
    const PartitionMountParams params{};
    // Refused names: null, empty, a device path, the "\\.\" prefix, and a volume GUID one digit
    // short in its last group.
    for (const char* name : {static_cast<const char*>(nullptr), "", "/dev/sdb1", "\\\\.\\Volume{x}",
                             "\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4}\\"}) {
        EXPECT_EQ(CVMount2('K', name, 0, 0, &params, nullptr), kMountBadName) << (name ? name : "null");
    }
    const char* volume = "\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\";
    EXPECT_EQ(CVMount2('C', volume, 0, 0, &params, nullptr), kMountBadLetter);
    EXPECT_EQ(CVMount2('Z' + 1, volume, 0, 0, &params, nullptr), kMountBadLetter);
    // A null params is reported as a bad letter, as CVMount2 checks it together with the letter.
    EXPECT_EQ(CVMount2('K', volume, 0, 0, nullptr, nullptr), kMountBadLetter);
    EXPECT_EQ(CVGetCvdrvMountMap(nullptr), kMountBadLetter);
    char folder[2048];
    int status = 0;
    // For the folder query, a null status pointer gives kMountBadLetter and a null folder buffer
    // gives kMountBadName.
    EXPECT_EQ(CVGetCvdrvMountFolder(30, nullptr, folder, nullptr), kMountBadLetter);
    EXPECT_EQ(CVGetCvdrvMountFolder(30, &status, nullptr, nullptr), kMountBadName);
    CVMountInfo info{};
    EXPECT_EQ(CVGetMountInfo(64, &info), kMountBadLetter);
    // The info query takes only slots 0 to 63 and a non-null output.
    EXPECT_EQ(CVGetMountInfo(-1, &info), kMountBadLetter);
    EXPECT_EQ(CVGetMountInfo(3, nullptr), kMountBadLetter);
}

TEST(MountFolderTest, OnlyEmptyFoldersThatTakeMountsQualify) {
    test::ScopedStateRoot root;
    const fs::path empty = root.path() / "empty";
    const fs::path full = root.path() / "full";
    const fs::path file = root.path() / "file";
    const fs::path link = root.path() / "link";
    fs::create_directories(empty);
    fs::create_directories(full / "inside");
    std::ofstream(file) << "x";
    fs::create_directory_symlink(empty, link);
    // Only an existing, empty, real directory given by an absolute path qualifies, with or without
    // a trailing slash. Files, non-empty folders, missing paths, relative paths and UNC-style
    // names do not.
    const struct {
        std::string path;
        bool empty;
    } cases[] = {
        {empty.string(), true},
        {empty.string() + "/", true},
        {full.string(), false},
        {file.string(), false},
        {link.string(), false},  // a symbolic link, even to an empty folder
        {(root.path() / "missing").string(), false},
        {"relative/folder", false},
        {"\\\\server\\share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsEmptyFolder(c.path.c_str()), c.empty) << c.path;
    EXPECT_FALSE(IsEmptyFolder(nullptr));

    // CanonicalMountFolder follows the link and removes "." and ".." segments, giving
    // fs::canonical's form. It gives "" for a relative or missing path.
    EXPECT_EQ(CanonicalMountFolder(link.c_str()), fs::canonical(empty).string());
    EXPECT_EQ(CanonicalMountFolder((empty.string() + "/../empty/").c_str()), fs::canonical(empty).string());
    EXPECT_EQ(CanonicalMountFolder("relative"), "");
    EXPECT_EQ(CanonicalMountFolder((root.path() / "missing").c_str()), "");
}

}  // namespace
}  // namespace cv::volume

// Images a user made and filled (ext4 and NTFS, formatted through the disk
// the mount service exports), re-encrypted in place to other algorithms as
// the progress dialog runs the engine: paused half way, the image is
// refused by the mount service (logged), by the drive facade (15, which the
// mount dialog shows as "STR_MOUNT_CANT_OPEN") and by the mount dialog's own
// probe; continued to its end, it mounts with the same password under the
// new cipher, its files unchanged and its file system clean (fsck.ext4;
// for NTFS, ntfsfix and ntfsresize's consistency check). Needs root, FUSE,
// loop devices, e2fsprogs and, for the NTFS row, ntfs-3g.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/drives/drive_status.h"
#include "client/drives/virtual_driver.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/image_fixture.h"
#include "cvhub/mount/image_probes.h"
#include "cvhub/mount/mount_messages.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "volume/recrypt/image_recryption.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::system_test {
namespace {

using cvguard::testing::Bytes;
using cvguard::testing::Pattern;
using cvguard::testing::ReadFile;
using cvguard::testing::WriteFile;
using volume::ImageRecryption;
using volume::RecryptError;

constexpr uint64_t kVolumeSize = 32ull << 20;
constexpr char kLetter = 'K';
constexpr const char* kPassword = "recrypt road";
// Batches of 1 MiB: a pause after the first leaves most of the image to do.
constexpr uint32_t kBatchSectors = 2048;

struct Row {
    const char* name;
    std::vector<std::string> format;               // appended the disk's device file
    std::vector<std::string> needs;                // programs that must be there
    std::vector<std::vector<std::string>> checks;  // read-only file system checks, appended the disk's file
    volume::RecryptAlgorithms algorithms;
    std::string cipherName;  // as the cipher host names the new cipher
};

class RecryptMount : public StackTest {
protected:
    RecryptMount() : StackTest({.dismount = {kLetter}}) {}

    // The cipher host in this process, for one call: the image maker of the
    // road ends it after each image.
    template <typename Fn>
    static auto WithCipherHost(Fn fn) {
        Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
        Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
        auto result = fn();
        Crypt_End();
        return result;
    }

    // The run the progress dialog makes; `pause` sets the stop flag once a
    // batch is done, as Pause does.
    static RecryptError Recrypt(const std::filesystem::path& image, const volume::RecryptAlgorithms& algorithms,
                                bool pause) {
        return WithCipherHost([&] {
            const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
            ImageRecryption job;
            job.set_batch_sectors(kBatchSectors);
            RecryptError error = job.Open(image.string(), key);
            if (error == RecryptError::kNone) error = job.Prepare(algorithms);
            std::atomic<bool> stop{false};
            if (error == RecryptError::kNone) error = job.Run(stop, [&](uint64_t) { stop = pause; });
            if (error == RecryptError::kNone) error = job.Complete();
            return error;
        });
    }

    const std::vector<std::pair<std::string, Bytes>> files_ = {
        {"a.bin", Pattern(300000, 3)}, {"b.txt", Pattern(4096, 4)}, {"c.bin", Pattern(3 << 20, 5)}};
};

TEST_F(RecryptMount, AHalfReEncryptedImageIsRefusedEverywhereAndMountsOnceDone) {
    const Row rows[] = {
        {"ext4",
         {"mkfs.ext4", "-q", "-F"},
         {"mkfs.ext4", "fsck.ext4"},
         {{"fsck.ext4", "-f", "-n"}},
         {CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_SHA1},
         "CRLB:Camellia"},
        {"NTFS",
         {"mkfs.ntfs", "-Q", "-F"},
         {"mkfs.ntfs", "ntfs-3g", "ntfsfix", "ntfsresize"},
         // ntfsfix -n checks the boot sectors and $MFT against $MFTMirr;
         // ntfsresize --info (read-only) checks every record and accounts the
         // clusters against the bitmap.
         {{"ntfsfix", "-n"}, {"ntfsresize", "--info", "--no-progress-bar"}},
         {CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_RIPEMD160},
         "CRLB:ARIA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path, missing;
        for (const std::string& program : row.needs) {
            if (RunProgram({"which", program}, &path) != 0) missing += " " + program;
        }
        if (!missing.empty()) {
            std::cout << "[ SKIPPED row ] " << row.name << ": needs" << missing << "\n";
            continue;
        }
        const std::filesystem::path image = root_.path() / (std::string(row.name) + ".img");
        ASSERT_EQ(MountNewFormattedImage(kLetter, image, kPassword, kVolumeSize, row.format), win32::kSuccess);
        for (const auto& [name, bytes] : files_) WriteFile(LetterFolder(kLetter) / name, bytes);
        ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);

        ASSERT_EQ(Recrypt(image, row.algorithms, true), RecryptError::kStopped);
        ASSERT_TRUE(std::filesystem::exists(image.string() + ".recrypting"));
        // The mount service refuses, and says so in its log.
        EXPECT_NE(MountImage(kLetter, image, kPassword, false), win32::kSuccess);
        EXPECT_NE(stack_->Logs().find("is being re-encrypted: not mounted"), std::string::npos);

        // The drive facade, in a program of its own, answers 15, which the
        // mount dialog shows as it shows an image it cannot open; the
        // dialog's own probe asks first.
        EXPECT_EQ(
            InChild(60,
                    [&] {
                        const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
                        return uint32_t(volume::VirtualDriver().Mount({.slot = kLetter - 'A',
                                                                       .imagePath = image.string(),
                                                                       .keyMode = volume::kKeyModePassword,
                                                                       .key = {key.data(), uint32_t(key.size())}}));
                    }),
            uint32_t(volume::kDriveCannotOpen));
        EXPECT_STREQ(hub::MessageOfMountStatus(volume::kDriveCannotOpen).key, "STR_MOUNT_CANT_OPEN");
        EXPECT_TRUE(hub::IsImageBeingRecrypted(image.string()));
        EXPECT_EQ(MountMap() & (uint64_t{1} << (kLetter - 'C')), 0u);

        // Continued: the chosen algorithms are the state file's.
        ASSERT_EQ(Recrypt(image, {}, false), RecryptError::kNone);
        EXPECT_FALSE(std::filesystem::exists(image.string() + ".recrypting"));
        EXPECT_FALSE(hub::IsImageBeingRecrypted(image.string()));
        const std::optional<ImageAlgorithms> algorithms = ReadImageAlgorithms(image, kPassword);
        ASSERT_TRUE(algorithms.has_value());
        EXPECT_EQ(algorithms->data.name, row.cipherName);
        ASSERT_EQ(MountImage(kLetter, image, kPassword, true), win32::kSuccess);
        for (const auto& [name, bytes] : files_) EXPECT_EQ(ReadFile(LetterFolder(kLetter) / name), bytes) << name;
        const std::vector<std::filesystem::path> disks = DiskFiles();
        ASSERT_EQ(disks.size(), 1u);
        for (std::vector<std::string> check : row.checks) {
            check.push_back(disks[0].string());
            std::string output;
            EXPECT_EQ(RunProgram(check, &output), 0) << check[0] << ":\n" << output;
        }
        ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);
    }
}

}  // namespace
}  // namespace cv::system_test

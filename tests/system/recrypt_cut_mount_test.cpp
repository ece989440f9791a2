// An image's re-encryption cut, as a kill -9 and as a power cut (unsynced
// writes lost, one row keeping a torn prefix of the oldest), at points
// spread over the run, the engine driven as the progress dialog drives it
// (its worker thread and stop flag). After each cut the user continues;
// then the image must open under the new algorithms only and, mounted
// through the driver host and the mount service, give back what was
// stored: the data area of a raw disk (random bytes) with its SHA-256, the
// files of an ext4 disk with theirs and a clean fsck.ext4. Then rounds of
// kills in a row, each run continuing the one before. The image goes back
// and forth between two sets of algorithms, so one image serves every row.
// Needs root, FUSE, loop devices and e2fsprogs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "cvhub/recrypt/recrypt_run.h"
#include "platform/base/win32_errors.h"
#include "tests/support/file_cut.h"
#include "tests/support/image_fixture.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "volume/recrypt/image_recryption.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using cvguard::testing::Bytes;
using volume::ImageRecryption;
using volume::RecryptError;
using volume::testing::CutKind;
using volume::testing::CutPlan;
using volume::testing::RunCutChild;

constexpr uint64_t kRawSize = 8ull << 20;
constexpr uint64_t kExt4Size = 16ull << 20;
constexpr char kLetter = 'K';
constexpr const char* kPassword = "recrypt cut";
// Batches of 1 MiB: cuts land in many batches of a small image.
constexpr uint32_t kBatchSectors = 2048;

struct Target {
    volume::RecryptAlgorithms algorithms;
    const char* cipher;  // as the cipher host names it
};
// Both keep the header block's length of the image's first algorithms.
const Target kTargets[] = {
    {{CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_SHA1}, "CRLB:Camellia"},
    {{CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_RIPEMD160}, "CRLB:ARIA"},
};

std::string Sha256(const Bytes& bytes) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The worker of the progress dialog run to its end (or its failure), then
// the header step the re-encryption dialog takes once the dialog ends done.
RecryptError RunAsTheDialogDoes(ImageRecryption& job) {
    std::mutex lock;
    std::condition_variable told;
    hub::RecryptRun run(job, [&] {
        const std::lock_guard held(lock);
        told.notify_all();
    });
    {
        std::unique_lock held(lock);
        if (!run.Start()) return RecryptError::kWriteFailed;
        told.wait(held, [&] { return run.Read().ended && !run.running(); });
    }
    const RecryptError result = run.Read().result;
    return result == RecryptError::kNone ? job.Complete() : result;
}

// What the re-encryption dialog does with the password: open, prepare (a
// state file beside the image takes over the algorithms), run, complete.
int Recrypt(const fs::path& image, const Target& target) {
    Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    RecryptError error = RecryptError::kNone;
    {
        const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
        ImageRecryption job;
        job.set_batch_sectors(kBatchSectors);
        error = job.Open(image.string(), key);
        if (error == RecryptError::kNone) error = job.Prepare(target.algorithms);
        if (error == RecryptError::kNone) error = RunAsTheDialogDoes(job);
    }
    Crypt_End();
    return int(error);
}

// What a disk stores, and how to see it again through the mounted disk.
struct Disk {
    const char* name;
    uint64_t volumeSize;
    // Fills the new image through the mounted disk; false when it failed.
    bool (*fill)(const fs::path& image, std::vector<std::pair<std::string, std::string>>& digests);
    // The digests of what the mounted disk gives back, its file system checked.
    std::vector<std::pair<std::string, std::string>> (*read)();
};

// The only disk file the road shows now.
std::optional<fs::path> OnlyDisk() {
    const std::vector<fs::path> disks = DiskFiles();
    if (disks.size() != 1) return std::nullopt;
    return disks[0];
}

bool FillRaw(const fs::path& image, std::vector<std::pair<std::string, std::string>>& digests) {
    MakeImageFile(image, kPassword, kRawSize);
    if (MountImage(kLetter, image, kPassword, false) != win32::kSuccess) return false;
    Bytes data(kRawSize);
    std::mt19937_64 random(1162);
    std::generate(data.begin(), data.end(), [&] { return uint8_t(random()); });
    const std::optional<fs::path> disk = OnlyDisk();
    if (!disk) return false;
    // In place: the disk's file takes no truncation.
    const int fd = ::open(disk->c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::pwrite(fd, data.data(), data.size(), 0) == ssize_t(data.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written) return false;
    digests = {{"data area", Sha256(data)}};
    return Dismount(kLetter, false) == win32::kSuccess;
}

std::vector<std::pair<std::string, std::string>> ReadRaw() {
    const std::optional<fs::path> disk = OnlyDisk();
    if (!disk) return {};
    return {{"data area", Sha256(cvguard::testing::ReadFile(*disk))}};
}

const std::vector<std::pair<std::string, Bytes>>& Ext4Files() {
    static const std::vector<std::pair<std::string, Bytes>> files = {{"a.bin", cvguard::testing::Pattern(300000, 3)},
                                                                     {"b.txt", cvguard::testing::Pattern(4096, 4)},
                                                                     {"c.bin", cvguard::testing::Pattern(5 << 20, 5)}};
    return files;
}

bool FillExt4(const fs::path& image, std::vector<std::pair<std::string, std::string>>& digests) {
    if (MountNewExt4Image(kLetter, image, kPassword, kExt4Size) != win32::kSuccess) return false;
    for (const auto& [name, bytes] : Ext4Files()) {
        cvguard::testing::WriteFile(LetterFolder(kLetter) / name, bytes);
        digests.emplace_back(name, Sha256(bytes));
    }
    return Dismount(kLetter, false) == win32::kSuccess;
}

std::vector<std::pair<std::string, std::string>> ReadExt4() {
    const std::optional<fs::path> disk = OnlyDisk();
    if (!disk) return {};
    std::string output;
    if (RunProgram({"fsck.ext4", "-f", "-n", disk->string()}, &output) != 0) {
        ADD_FAILURE() << "fsck.ext4:\n" << output;
        return {};
    }
    std::vector<std::pair<std::string, std::string>> digests;
    for (const auto& [name, bytes] : Ext4Files()) {
        digests.emplace_back(name, Sha256(cvguard::testing::ReadFile(LetterFolder(kLetter) / name)));
    }
    return digests;
}

const Disk kDisks[] = {
    {"raw", kRawSize, &FillRaw, &ReadRaw},
    {"ext4", kExt4Size, &FillExt4, &ReadExt4},
};

class RecryptCutMount : public StackTest {
protected:
    RecryptCutMount() : StackTest({.ext4 = true, .dismount = {kLetter}}) {}

    // The image ends under `target` only, the files beside it gone, and the
    // mounted disk gives back what was stored.
    void ExpectDone(const Disk& disk, const fs::path& image, const Target& target) {
        EXPECT_FALSE(fs::exists(image.string() + ".recrypting"));
        EXPECT_FALSE(fs::exists(image.string() + ".recrypting.jnl"));
        const std::optional<ImageAlgorithms> algorithms = ReadImageAlgorithms(image, kPassword);
        ASSERT_TRUE(algorithms.has_value());
        EXPECT_EQ(algorithms->key.name, target.cipher);
        EXPECT_EQ(algorithms->data.name, target.cipher);
        ASSERT_EQ(MountImage(kLetter, image, kPassword, true), win32::kSuccess);
        EXPECT_EQ(disk.read(), digests_);
        ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);
    }

    // A new image of the disk's kind, filled; the file calls of a whole run.
    int Prepare(const Disk& disk) {
        image_ = root_.path() / (std::string(disk.name) + ".img");
        digests_.clear();
        if (!disk.fill(image_, digests_)) return 0;
        const int calls = RunCutChild({}, [&] { return Recrypt(image_, Next()); }) - volume::testing::kCallCountBase;
        ExpectDone(disk, image_, Last());
        return calls;
    }

    // The target of the next run, and of the run before.
    const Target& Next() const { return kTargets[runs_ % 2]; }
    const Target& Last() { return kTargets[runs_++ % 2]; }

    fs::path image_;
    std::vector<std::pair<std::string, std::string>> digests_;
    size_t runs_ = 0;
};

TEST_F(RecryptCutMount, EveryCutEndsReEncryptedWithTheDiskUnchanged) {
    struct Cut {
        const char* name;
        CutKind kind;
        int percent;  // of the run's file calls
        size_t tornBytes;
    };
    const Cut cuts[] = {
        {"kill -9 early", CutKind::kKill, 8, 0},
        {"kill -9 half way", CutKind::kKill, 50, 0},
        {"kill -9 near the end", CutKind::kKill, 97, 0},
        {"power cut", CutKind::kPowerCut, 35, 0},
        {"power cut keeping a sector", CutKind::kPowerCut, 70, 512},
    };
    for (const Disk& disk : kDisks) {
        SCOPED_TRACE(disk.name);
        const int calls = Prepare(disk);
        ASSERT_GT(calls, 20);
        ASSERT_LT(calls, volume::testing::kMaxCountedCalls);
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(cut.name);
            const CutPlan plan{cut.kind, std::max(1, calls * cut.percent / 100), cut.tornBytes};
            const int child = RunCutChild(plan, [&] { return Recrypt(image_, Next()); });
            EXPECT_EQ(child, cut.kind == CutKind::kKill ? -SIGKILL : volume::testing::kPowerCutExit);
            // While the state file stands, mounts are refused until the user continues.
            if (fs::exists(image_.string() + ".recrypting")) {
                EXPECT_NE(MountImage(kLetter, image_, kPassword, true), win32::kSuccess);
            }
            ASSERT_EQ(Recrypt(image_, Next()), int(RecryptError::kNone));
            ExpectDone(disk, image_, Last());
        }
    }
}

TEST_F(RecryptCutMount, RoundsOfKillsEachContinuedByTheNextRun) {
    for (const Disk& disk : kDisks) {
        SCOPED_TRACE(disk.name);
        const int calls = Prepare(disk);
        ASSERT_GT(calls, 20);
        std::mt19937 random(149);
        for (int round = 0; round < 6; ++round) {
            const int at = int(random() % uint32_t(calls)) + 1;
            SCOPED_TRACE("round " + std::to_string(round) + " killed at call " + std::to_string(at));
            const int child = RunCutChild({CutKind::kKill, at, 0}, [&] { return Recrypt(image_, Next()); });
            // A run that got past the cut point finished: the next round starts over.
            if (child == 0) {
                ExpectDone(disk, image_, Last());
                continue;
            }
            EXPECT_EQ(child, -SIGKILL);
        }
        if (fs::exists(image_.string() + ".recrypting")) {
            ASSERT_EQ(Recrypt(image_, Next()), int(RecryptError::kNone));
            ExpectDone(disk, image_, Last());
        }
    }
}

}  // namespace
}  // namespace cv::system_test

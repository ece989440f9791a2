// The whole creation of a new image as the management program makes it
// after the wizard (key, fill, mount, format, behind its progress dialog):
// - 256 MiB filled with random data, beside two plain ways of writing 256 MiB
//   of random bytes to a synced file in the same folder, measured in the same
//   run: `openssl rand` and a copy from /dev/urandom. Prints MB/s, the ratios
//   and the time to a mounted disk;
// - 1 TiB sparse with ext4, beside `mkfs.ext4` on a plain sparse file of the
//   same size in the same folder, measured in the same run.
// Needs root (it starts the driver).
// Usage: create_image_bench
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/volume_bench_host.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvhub/operations/create_image_operation.h"
#include "cvhub/operations/facade_image_creator.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/service_stack.h"
#include "client/drives/virtual_driver.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/build_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
// 256 MiB, 268,435,456 bytes: the size of the filled image and of each random reference file.
constexpr uint64_t kBytes = uint64_t(256) << 20;
// 1 TiB for the sparse image and for the plain sparse file it is compared with.
constexpr uint64_t kSparseBytes = uint64_t(1) << 40;
constexpr double kSparseTargetSeconds = 5;

// Rate of kBytes in decimal MB/s: 2 s gives about 134.2 MB/s; a zero time yields 0 rather than a
// division by zero.
double MegabytesPerSecond(double seconds) { return seconds > 0 ? double(kBytes) / seconds / 1e6 : 0; }

// Seconds of a shell command; 0 when it failed.
double Command(const std::string& command) {
    bool ok = true;
    const double seconds = cv::bench::Seconds(1, [&] { ok = std::system(command.c_str()) == 0; });
    // A command exiting non-zero returns 0, which main treats as a failed measurement.
    return ok ? seconds : 0;
}

// The facade's creation, with the time its random fill took.
class TimedCreator : public cv::hub::FacadeImageCreator {
public:
    int Create(const cv::volume::ImageCreateRequest& request, const cv::volume::KeyMaterial& key,
               const cv::volume::ImageProgress& progress, std::string& mountPoint, uint32_t& lastError) override {
        // Wraps the caller's progress callback to time the fill: the first random-fill report
        // marks its start and the first format report after it marks its end; every report is
        // still passed on with its return value.
        const cv::volume::ImageProgress timed = [&](int phase, uint32_t total, uint32_t done) {
            const auto now = Clock::now();
            if (phase == cv::volume::kPhaseRandomFill && !filling_) {
                filling_ = true;
                fillStart_ = now;
            }
            // fillSeconds == 0 keeps only the first format report; if no fill phase is reported,
            // fillSeconds stays 0.
            if (phase == cv::volume::kPhaseFormat && filling_ && fillSeconds == 0) {
                fillSeconds = std::chrono::duration<double>(now - fillStart_).count();
            }
            return progress(phase, total, done);
        };
        return FacadeImageCreator::Create(request, key, timed, mountPoint, lastError);
    }
    // Seconds between the first random-fill report and the first format report after it; 0 when
    // either was not seen.
    double fillSeconds = 0;

private:
    bool filling_ = false;
    Clock::time_point fillStart_;
};

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "create_image_bench: needs root (it starts the driver); run it as root\n");
        return 2;
    }
    cv::test::ScopedStateRoot root;
    cv::system_test::ServiceStack stack(false);
    if (!stack.installed() || stack.Start() != 0) {
        std::fprintf(stderr, "create_image_bench: the driver and the mount service did not start\n%s",
                     stack.Logs().c_str());
        return 1;
    }
    if (Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str()) != CRYPT_OK) return 1;
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to argc, so these must live for the rest of main.
    int argc = 1;
    char name[] = "create_image_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    const std::filesystem::path& folder = root.path();
    const std::string sized = std::to_string(kBytes);
    // Reference one: kBytes from openssl rand, then synced, so its time includes reaching the
    // disk, as the image's fill does.
    const double openssl = Command("openssl rand -out " + (folder / "openssl.bin").string() + " " + sized +
                                   " && sync " + (folder / "openssl.bin").string());
    // Reference two: 256 blocks of 1 MiB, which is kBytes, from /dev/urandom with an fsync at the
    // end.
    const double urandom = Command("dd if=/dev/urandom of=" + (folder / "urandom.bin").string() +
                                   " bs=1M count=256 conv=fsync status=none");
    std::filesystem::remove(folder / "openssl.bin");
    std::filesystem::remove(folder / "urandom.bin");

    const std::string plain = (folder / "plain.img").string();
    // Sparse reference: truncate makes a 1 TiB file of holes; -F lets mkfs.ext4 format a regular
    // file rather than a block device.
    const double plainFormat = Command("truncate -s " + std::to_string(kSparseBytes) + " " + plain +
                                       " && mkfs.ext4 -q -F " + plain + " && sync " + plain);
    std::filesystem::remove(folder / "plain.img");

    // A writable buffer, since the creation wipes the password; the sparse run refills it.
    char password[cv::volume::kRequestPasswordSize] = "bench password";
    cv::volume::ImageCreateRequest request;
    request.path = (folder / "bench.grd").string();
    request.size = kBytes;
    request.fileSystem = cv::volume::kNewFileSystemFat;
    request.SizeMode = cv::volume::kSizeRandomFill;
    request.keyAlgorithm = CVALGOPEN_GUID_AES;
    request.dataAlgorithm = CVALGOPEN_GUID_AES;
    request.hashAlgorithm = CVALGOPEN_GUID_SHA256;
    request.password = password;
    request.passwordLength = uint32_t(std::strlen(password));
    cv::volume::testing::RecordingBoxes boxes;  // "open the new disk?" is answered No
    TimedCreator creator;
    bool created = false;
    // Times the whole creation, from the key through fill, mount and format; creator records the
    // fill part on its own.
    const double whole =
        cv::bench::Seconds(1, [&] { created = cv::hub::CreateImageFromRequest(nullptr, request, creator, {}); });
    // Unmounts the new disk and deletes its file before the sparse run.
    cv::volume::VirtualDriver().UnmountAll(false);
    std::filesystem::remove(request.path);

    // The creation wiped the password once it built the key.
    std::strcpy(password, "bench password");
    // The copy keeps the pointer to the same password buffer, which is why it was refilled just
    // above.
    cv::volume::ImageCreateRequest sparse = request;
    sparse.path = (folder / "sparse.grd").string();
    sparse.size = kSparseBytes;
    sparse.fileSystem = cv::volume::kNewFileSystemExt4;
    sparse.SizeMode = cv::volume::kSizeSparse;
    TimedCreator sparseCreator;
    bool sparseCreated = false;
    const double sparseWhole = cv::bench::Seconds(
        1, [&] { sparseCreated = cv::hub::CreateImageFromRequest(nullptr, sparse, sparseCreator, {}); });
    cv::volume::VirtualDriver().UnmountAll(false);
    Crypt_End();
    // Only the filled image's fill time is required; sparseCreator's is not checked.
    if (!created || !sparseCreated || openssl == 0 || urandom == 0 || plainFormat == 0 || creator.fillSeconds == 0) {
        std::fprintf(stderr,
                     "create_image_bench: a measurement failed (created %d, sparse %d, openssl %.2f s, urandom %.2f "
                     "s, mkfs.ext4 %.2f s)\n",
                     int(created), int(sparseCreated), openssl, urandom, plainFormat);
        for (const auto& box : boxes.shown) std::fprintf(stderr, "message: %s\n", box.text.c_str());
        std::fprintf(stderr, "%s", stack.Logs().c_str());
        return 1;
    }
    // The fill and the openssl reference cover the same 256 MiB, so their ratio compares like
    // sizes.
    const double fill = MegabytesPerSecond(creator.fillSeconds);
    const double reference = MegabytesPerSecond(openssl);
    // The state root's parent: the folder whose file system held every measured file.
    std::printf("256 MiB of random bytes to a synced file in %s\n", folder.parent_path().c_str());
    std::printf("%-44s %9.1f MB/s\n", "openssl rand + sync (reference)", reference);
    std::printf("%-44s %9.1f MB/s   ratio %.2f of openssl\n", "copy from /dev/urandom, fsync",
                MegabytesPerSecond(urandom), MegabytesPerSecond(urandom) / reference);
    std::printf("%-44s %9.1f MB/s   ratio %.2f of openssl\n", "random fill of the new image (AES-256)", fill,
                fill / reference);
    std::printf("%-44s %9.2f s\n", "whole creation to a mounted, formatted disk", whole);
    std::printf("target: the fill >= 0.50 of openssl rand\n");
    std::printf("\n1 TiB sparse, ext4, in the same folder\n");
    std::printf("%-44s %9.2f s\n", "mkfs.ext4 on a plain sparse file (reference)", plainFormat);
    std::printf("%-44s %9.2f s   ratio %.1f of mkfs.ext4\n", "whole creation to a mounted, formatted disk", sparseWhole,
                sparseWhole / plainFormat);
    std::printf("target: the sparse creation <= %.0f s\n", kSparseTargetSeconds);
    // Exit 3 when a target is missed: fill below half of openssl rand, or the sparse creation over
    // 5 s; 0 when both hold.
    return fill / reference >= 0.5 && sparseWhole <= kSparseTargetSeconds ? 0 : 3;
}

// A 1 GiB partition encrypted in place in the foreground, beside dd copying
// the same device onto itself with direct I/O as the reference: a loop
// device over a file on a disk (not tmpfs), the engine's chunks of 16 MiB
// each journalled and synced as a real run makes them. Then the same
// partition, plain again, handed over after its first 512 KiB and finished
// by the mount service while mounted, with the 4 KiB read latency on the
// mounted disk during that run and after it (bench/partition_background.h).
// Needs root (loop devices, the driver host); the folder for the file is the
// argument (default /var/tmp).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/partition_background.h"
#include "bench/recrypt_image.h"
#include "bench/volume_bench_host.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/unique_fd.h"
#include "platform/mountmgr/loop_device.h"
#include "tests/support/scoped_state_root.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_progress.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kVolumeBytes = uint64_t(1) << 30;
constexpr size_t kPiece = 16 << 20;
constexpr double kTarget = 0.7;
constexpr const char* kVolumeName = "\\\\?\\Volume{8d2f0c1e-6a7b-4c59-9e3d-2b1a0f4c7d65}\\";

double MegabytesPerSecond(uint64_t bytes, double seconds) { return double(bytes) / seconds / 1e6; }

// 1 GiB of a pattern with a swap signature at its start, written to a new
// file or to the device over it: a partition whose start the engine takes
// for plain.
bool WritePlainVolume(const fs::path& path) {
    const cv::UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    std::vector<uint8_t> piece(kPiece);
    for (uint64_t at = 0; at < kVolumeBytes; at += kPiece) {
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t((at + i) * 2654435761u >> 13);
        if (::pwrite(fd.get(), piece.data(), piece.size(), off_t(at)) != ssize_t(piece.size())) return false;
    }
    if (::fsync(fd.get()) != 0) return false;
    const std::string command = "PATH=\"$PATH:/sbin:/usr/sbin\" mkswap -q '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

double Dd(const fs::path& device) {
    const std::string command = "dd if='" + device.string() + "' of='" + device.string() +
                                "' bs=16M iflag=direct oflag=direct conv=notrunc,fdatasync status=none";
    int status = 0;
    const double seconds = cv::bench::Seconds(1, [&] { status = std::system(command.c_str()); });
    return status == 0 ? MegabytesPerSecond(kVolumeBytes, seconds) : 0;
}

cv::volume::PartitionKeyPacket BenchPacket() {
    cv::volume::PartitionKeyPacket packet{};
    packet.Signature = cv::volume::kPartitionKeySignature;
    packet.HashAlgo = CVALGOPEN_GUID_SHA256;
    packet.KeyCipher = CVALGOPEN_GUID_AES;
    packet.Check = cv::volume::kPartitionKeyCheck;
    packet.DataAlgo = CVALGOPEN_GUID_AES;
    for (size_t i = 0; i < sizeof packet.MasterKey; ++i) packet.MasterKey[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < sizeof packet.ScramblerIV; ++i) packet.ScramblerIV[i] = uint8_t(i + 0x30);
    return packet;
}

double Encrypt(const fs::path& device, const fs::path& stateFolder, const cv::volume::PartitionKeyPacket& packet) {
    const cv::UniqueFd folder(::open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    cv::volume::PartitionCryptRequest request;
    request.volumeName = kVolumeName;
    request.device = device;
    request.operation = cv::volume::kPartitionEncrypt;
    request.key = &packet;
    request.stateFolder = folder.get();
    cv::volume::PartitionCryptOutcome outcome;
    const std::atomic<bool> stop{false};
    const double seconds = cv::bench::Seconds(1, [&] { outcome = cv::volume::RunPartitionCrypt(request, stop); });
    return outcome.error == cv::volume::PartitionCryptError::kNone ? MegabytesPerSecond(kVolumeBytes, seconds) : 0;
}

void PrintLatency(const char* when, const cv::bench::ReadLatency& latency) {
    std::printf("  4 KiB direct random read on the mounted disk, %-26s median %8.1f us  p99 %8.1f us  (%zu reads)\n",
                when, latency.medianUs, latency.p99Us, latency.reads);
}

void PrintLoad(const char* when) {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "partition_bench: needs root (it works on a loop device); run it as root\n");
        return 2;
    }
    const fs::path folder = argc > 1 ? argv[1] : "/var/tmp";
    if (!cv::bench::IsFolderOnDisk(folder, "partition_bench")) return 1;
    if (!cv::bench::InitCipherHost()) return 1;
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    // The driver host's and the mount service's state, readable by all as "/" is.
    const cv::test::ScopedStateRoot root;
    fs::permissions(root.path(), fs::perms(0755));
    const cv::volume::PartitionKeyPacket packet = BenchPacket();
    PrintLoad("before");
    const fs::path work = folder / ("cryvane-partition-" + std::to_string(::getpid()));
    std::error_code error;
    fs::create_directories(work / "state", error);
    const fs::path file = work / "volume";
    cv::LoopDevice loop;
    double dd = 0;
    double encrypt = 0;
    cv::bench::BackgroundFigures background;
    if (error || !WritePlainVolume(file)) {
        std::fprintf(stderr, "partition_bench: cannot make the volume file in %s\n", work.c_str());
    } else if (const std::error_code attached = cv::LoopDevice::Attach(file, false, &loop); attached) {
        std::fprintf(stderr, "partition_bench: no loop device: %s\n", attached.message().c_str());
        fs::remove_all(work, error);
        Crypt_End();
        return 2;
    } else {
        dd = Dd(loop.Path());
        encrypt = Encrypt(loop.Path(), work / "state", packet);
        if (WritePlainVolume(loop.Path())) {
            background = cv::bench::MeasureBackgroundEncryption(loop.Path(), packet);
        } else {
            background.failure = "the volume could not be written plain again";
        }
    }
    loop.Detach();
    fs::remove_all(work, error);
    Crypt_End();
    if (dd == 0 || encrypt == 0 || !background.failure.empty()) {
        std::fprintf(stderr, "partition_bench: a measurement failed in %s\n%s\n", folder.c_str(),
                     background.failure.c_str());
        return 1;
    }
    std::printf("1 GiB loop device over a file in %s, 512-byte sectors, AES, chunks of 16 MiB\n", folder.c_str());
    std::printf("%-60s %9.1f MB/s\n", "dd of the device onto itself, bs=16M, direct I/O, fdatasync (reference)", dd);
    std::printf("%-60s %9.1f MB/s   ratio %.2f (target >= %.1f)%s\n", "foreground encryption in place, journalled",
                encrypt, encrypt / dd, kTarget, encrypt / dd >= kTarget ? "" : "  BELOW TARGET");
    std::printf("%-60s %9.1f MB/s   ratio %.2f\n", "background run by the mount service after the hand-over",
                background.megabytesPerSecond, background.megabytesPerSecond / dd);
    PrintLatency("during the background run:", background.during);
    PrintLatency("with no background run:", background.after);
    PrintLoad("after");
    return 0;
}

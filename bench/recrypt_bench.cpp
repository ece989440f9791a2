// Re-encryption of a 1 GiB image in place (AES to Camellia, a new master
// key), beside the reference measured in the same run on the same file: dd
// rewriting it in place with direct I/O and a final fdatasync. Camellia has
// no processor instructions (about 110 MB/s a core), so on a loaded machine
// the ciphers, not the disk, set its pace: the image first goes from AES to
// AES under a new master key, which shows the engine's own cost. The load
// average is printed beside the figures: other programs' load takes the
// processors the ciphers need. The image must lie on a disk: a tmpfs folder
// is refused, its figures mean nothing.
// Usage: recrypt_bench [folder]   (default: /var/tmp)
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/recrypt_image.h"
#include "bench/volume_bench_host.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/recrypt/image_recryption.h"

namespace {

constexpr uint64_t kVolumeBytes = uint64_t(1) << 30;
const std::vector<uint8_t> kKey{'b', 0, 'e', 0, 'n', 0, 'c', 0, 'h', 0};

double MegabytesPerSecond(uint64_t bytes, double seconds) { return double(bytes) / seconds / 1e6; }

// 1 GiB under the bench key, AES.
bool MakeImage(const std::filesystem::path& path, uint64_t& imageBytes) {
    const auto pattern = [](std::span<uint8_t> piece) {
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 2654435761u >> 13);
    };
    return cv::bench::MakeRecryptImage(
        path, kVolumeBytes, kKey, {CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES}, pattern, imageBytes);
}

double Dd(const std::filesystem::path& image, uint64_t imageBytes) {
    const std::string command = "dd if='" + image.string() + "' of='" + image.string() +
                                "' bs=16M iflag=direct oflag=direct conv=notrunc,fdatasync status=none";
    int status = 0;
    const double seconds = cv::bench::Seconds(1, [&] { status = std::system(command.c_str()); });
    return status == 0 ? MegabytesPerSecond(imageBytes, seconds) : 0;
}

double Recrypt(const std::filesystem::path& image, const cv::volume::RecryptAlgorithms& algorithms) {
    cv::volume::ImageRecryption job;
    bool done = false;
    const double seconds = cv::bench::Seconds(1, [&] {
        const std::atomic<bool> stop{false};
        done = job.Open(image.string(), kKey) == cv::volume::RecryptError::kNone &&
               job.Prepare(algorithms) == cv::volume::RecryptError::kNone &&
               job.Run(stop) == cv::volume::RecryptError::kNone && job.Complete() == cv::volume::RecryptError::kNone;
    });
    return done ? MegabytesPerSecond(kVolumeBytes, seconds) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/var/tmp";
    if (!cv::bench::IsFolderOnDisk(folder, "recrypt_bench")) return 1;
    if (!cv::bench::InitCipherHost()) return 1;
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    const std::filesystem::path image = folder / ("cryvane-recrypt-" + std::to_string(::getpid()) + ".img");
    uint64_t imageBytes = 0;
    if (!MakeImage(image, imageBytes)) {
        std::fprintf(stderr, "cannot make the image %s\n", image.c_str());
        std::filesystem::remove(image);
        return 1;
    }
    const double dd = Dd(image, imageBytes);
    const double aes = Recrypt(image, {CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256});
    const double recrypt = Recrypt(image, {CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_SHA1});
    double load[1] = {0};
    std::filesystem::remove(image);
    std::filesystem::remove(image.string() + ".recrypting");
    std::filesystem::remove(image.string() + ".recrypting.jnl");
    if (dd == 0 || aes == 0 || recrypt == 0 || ::getloadavg(load, 1) != 1) {
        std::fprintf(stderr, "a measurement failed in %s\n", folder.c_str());
        return 1;
    }
    std::printf("1 GiB image in %s, batches of 16 MiB in 64 KiB chunks, load average %.2f on %ld processors\n",
                folder.c_str(), load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-56s %9.1f MB/s\n", "dd in place, bs=16M, direct I/O, fdatasync (reference)", dd);
    std::printf("%-56s %9.1f MB/s   ratio %.2f\n", "re-encryption, AES-256 to AES-256 (a new master key)", aes,
                aes / dd);
    std::printf("%-56s %9.1f MB/s   ratio %.2f\n", "re-encryption, AES-256 to Camellia", recrypt, recrypt / dd);
    std::printf("target: the re-encryption >= 0.60 of dd\n");
    Crypt_End();
    return recrypt / dd >= 0.6 ? 0 : 2;
}

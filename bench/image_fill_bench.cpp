// The random fill of a new 256 MiB image (size mode 2), beside the two
// things it is made of, measured in the same run: a plain write of the same
// bytes to a file on the same file system, and the sector cipher encrypting
// them in memory. Each write ends with the data on the disk (fsync).
// Usage: image_fill_bench [folder]   (default: the temporary folder)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/volume_bench_host.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/files/share_file.h"
#include "volume/imagefile/create_image.h"

namespace {

// 256 MiB counted in 512-byte sectors: 268435456 / 512 = 524288 sectors, the size of each image,
// write and cipher run.
constexpr uint32_t kSectors = (256u << 20) / 512;
// The unit of the plain write and of the in-memory cipher, 128 sectors; the 256 MiB is 4096 such
// pieces.
constexpr uint32_t kPiece = 64 * 1024;
const std::vector<uint8_t> kKey{'b', 0, 'e', 0, 'n', 0, 'c', 0, 'h', 0};

// Converts one run over the whole 256 MiB into decimal megabytes per second, e.g. 268435456 bytes
// in 2.0 s gives 134.2 MB/s.
double MegabytesPerSecond(double seconds) { return double(kSectors) * 512 / seconds / 1e6; }

// Removes a leftover file first, so that the create-new open starts from a file of its own; true
// only when the open returned 0.
bool OpenNew(const std::filesystem::path& path, cv::files::File& file) {
    std::filesystem::remove(path);
    return cv::files::File::Open(path, cv::files::kRead | cv::files::kWrite, cv::files::kShareNone,
                                 cv::files::Disposition::kCreateNew, file) == 0;
}

// Times a single CreateFileImage in random-fill size mode together with the final Flush, so the
// figure includes the data reaching the disk; 0 when the open, the creation or the flush failed.
double Fill(const std::filesystem::path& path) {
    cv::files::File file;
    if (!OpenNew(path, file)) return 0;
    ImageCryptContext context{};
    uint32_t header = 0;
    bool created = false;
    const double seconds = cv::bench::Seconds(1, [&] {
        created = cv::volume::CreateFileImage(file, kSectors, cv::volume::kSizeRandomFill, CVALGOPEN_GUID_AES,
                                              CVALGOPEN_GUID_AES, kKey.data(), uint32_t(kKey.size()),
                                              CVALGOPEN_GUID_SHA1, &context, nullptr, false, &header) &&
                  file.Flush() == 0;
    });
    // The crypt context is destroyed only when creation reported success; on failure it is left as
    // it was.
    if (created) Image_DestroyCryptContext(&context);
    return created ? MegabytesPerSecond(seconds) : 0;
}

// The reference for the fill: the same 256 MiB written as 4096 pieces of a constant pattern, then
// flushed. A failing write clears `written` through `&=` but the loop still runs to the end, and
// any failure makes the result 0.
double PlainWrite(const std::filesystem::path& path) {
    cv::files::File file;
    if (!OpenNew(path, file)) return 0;
    const std::vector<uint8_t> piece(kPiece, 0xA5);
    bool written = true;
    const double seconds = cv::bench::Seconds(1, [&] {
        for (uint64_t at = 0; at < uint64_t(kSectors) * 512; at += kPiece) {
            written &= file.WriteAt(at, piece.data(), kPiece, nullptr) == 0;
        }
        written &= file.Flush() == 0;
    });
    return written ? MegabytesPerSecond(seconds) : 0;
}

// The reference for the cipher alone: a header and context for a 256 MiB volume with 512-byte
// sectors, then 4096 encryptions of one 64 KiB buffer in place, with no disk I/O; 0 when the
// header or context cannot be made.
double CipherInMemory() {
    ImageHeader header{};
    ImageCryptContext context{};
    if (Image_CreateHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, uint64_t(kSectors) * 512, 512,
                           &header) != 0 ||
        Image_CreateCryptContext(&header, &context) != 0) {
        return 0;
    }
    std::vector<uint8_t> block(kPiece, 0x5A);
    const double seconds = cv::bench::Seconds(1, [&] {
        for (uint32_t done = 0; done < kSectors; done += kPiece / 512) {
            // Every call encrypts the same buffer starting at sector 0, so only the cipher's cost
            // is measured, not different data.
            Image_EncryptSectors(&context, block.data(), kPiece / 512, 0);
        }
    });
    Image_DestroyCryptContext(&context);
    return MegabytesPerSecond(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (!cv::bench::InitCipherHost()) return 1;
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    // The process id in the file names keeps runs that share a folder from using each other's
    // files.
    const std::filesystem::path image = folder / ("cryvane-fill-" + std::to_string(::getpid()) + ".img");
    const std::filesystem::path plain = folder / ("cryvane-plain-" + std::to_string(::getpid()) + ".bin");
    PlainWrite(plain);  // warms the file system and the cache
    const double cipher = CipherInMemory();
    const double write = PlainWrite(plain);
    const double fill = Fill(image);
    std::filesystem::remove(image);
    std::filesystem::remove(plain);
    // Each measurement returns 0 on failure, so any zero means that run cannot be compared.
    if (fill == 0 || write == 0 || cipher == 0) {
        std::fprintf(stderr, "a measurement failed in %s\n", folder.c_str());
        return 1;
    }
    // The fill does both the encryption and the write, so it is judged against the lower of the
    // two reference rates.
    const double slower = std::min(write, cipher);
    std::printf("256 MiB in %s, AES-256-CBC, 64 KiB pieces\n", folder.c_str());
    std::printf("%-36s %9.1f MB/s\n", "plain write + fsync (reference)", write);
    std::printf("%-36s %9.1f MB/s\n", "sector cipher in memory (reference)", cipher);
    std::printf("%-36s %9.1f MB/s   ratio %.2f of the write, %.2f of the cipher, %.2f of the slower\n",
                "random fill of a new image + fsync", fill, fill / write, fill / cipher, fill / slower);
    std::printf("target: the fill >= 0.50 of the slower reference\n");
    Crypt_End();
    // Exit 2 when the fill is below half the slower reference, e.g. write 400 MB/s, cipher 800
    // MB/s, fill 180 MB/s gives 180 / 400 = 0.45 and exit 2.
    return fill / slower >= 0.5 ? 0 : 2;
}

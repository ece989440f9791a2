// Sector cipher throughput on runs of 256 sectors of 512 bytes, AES-256, with
// and without scrambling, beside raw OpenSSL AES-256-CBC over the same bytes
// (one IV load per sector, as any sector cipher needs) in the same run.
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "bench/volume_bench_host.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/image_crypt.h"

namespace {

// Each run is 256 × 512 = 131072 bytes, 128 KiB.
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSectors = 256;
constexpr int kRepeats = 400;  // 400 x 128 KiB = 50 MiB per figure

// The figure uses decimal megabytes: 400 × 131072 = 52,428,800 bytes, so a run taking 0.5 s gives
// about 104.9 MB/s.
double MegabytesPerSecond(double seconds) { return kRepeats * double{kSectors} * kSectorSize / seconds / 1e6; }

// Times fn over kRepeats runs after one untimed run, so caches and clocks are warm.
template <typename Fn>
double Throughput(Fn fn) {
    fn();
    return MegabytesPerSecond(cv::bench::Seconds(kRepeats, fn));
}

// One context serves every sector: it starts with the buffer's first 16 bytes as IV, and each
// sector then reloads its IV from its own last 16 bytes, as a per-sector cipher has to.
double RawOpenSsl(bool decrypt, const uint8_t* key, std::vector<uint8_t>& buffer) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, buffer.data(), decrypt ? 0 : 1);
    // With padding off, 512 bytes (32 AES blocks) come out as exactly 512 bytes, so no final call
    // is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    double result = Throughput([&] {
        for (uint32_t s = 0; s < kSectors; ++s) {
            uint8_t* sector = buffer.data() + size_t{s} * kSectorSize;
            int length = 0;
            // Passing -1 keeps the direction chosen at the first init; only the IV changes.
            EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, sector + kSectorSize - 16, -1);
            // The sector is transformed in place, so every run works on the previous run's output;
            // throughput does not depend on the bytes.
            EVP_CipherUpdate(ctx, sector, &length, sector, kSectorSize);
        }
    });
    EVP_CIPHER_CTX_free(ctx);
    return result;
}

double Sectors(bool decrypt, ImageCryptContext* context, std::vector<uint8_t>& buffer) {
    return Throughput([&] {
        if (decrypt)
            Image_DecryptSectors(context, buffer.data(), kSectors, 1000);
        else
            Image_EncryptSectors(context, buffer.data(), kSectors, 1000);
    });
}

}  // namespace

int main() {
    if (!cv::bench::InitCipherHost()) return 1;
    ImageHeader header{};
    if (Image_CreateHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, 1 << 30, kSectorSize,
                           &header) != 0) {
        std::fprintf(stderr, "Image_CreateHeader failed\n");
        return 1;
    }
    // The same buffer serves all figures and is changed in place by each.
    std::vector<uint8_t> buffer(size_t{kSectors} * kSectorSize, 0x5A);
    std::printf("runs of %u sectors of %u bytes, AES-256-CBC, %d runs per figure\n", kSectors, kSectorSize, kRepeats);
    // The reference cipher uses the header's MasterKey as its 256-bit key.
    const double rawEncrypt = RawOpenSsl(false, header.MasterKey, buffer);
    const double rawDecrypt = RawOpenSsl(true, header.MasterKey, buffer);
    std::printf("%-34s %9.1f MB/s encrypt  %9.1f MB/s decrypt\n", "raw OpenSSL (reference)", rawEncrypt, rawDecrypt);
    // ScrambleFlags 1 runs first, then 0, each with its own crypt context built from the changed
    // header.
    for (uint32_t flags : {1u, 0u}) {
        header.ScrambleFlags = flags;
        ImageCryptContext context{};
        if (Image_CreateCryptContext(&header, &context) != 0) return 1;
        const double encrypt = Sectors(false, &context, buffer);
        const double decrypt = Sectors(true, &context, buffer);
        Image_DestroyCryptContext(&context);
        std::printf("%-34s %9.1f MB/s encrypt  %9.1f MB/s decrypt   ratio %.2f / %.2f\n",
                    flags == 0 ? "Image_*Sectors, scrambled" : "Image_*Sectors, not scrambled", encrypt, decrypt,
                    encrypt / rawEncrypt, decrypt / rawDecrypt);
    }
    std::printf("target: decryption without scrambling >= 0.70 of raw OpenSSL\n");
    // Crypt_End comes only after every context has been destroyed.
    Crypt_End();
    return 0;
}

// AES-256 CBC over 512-byte sectors with the IV loaded before every sector, as
// the sector cipher does it: through the cipher host and the cryptlib plug-in,
// and with raw OpenSSL EVP on the same buffers in the same run. Prints MB/s of
// both and their ratio (target: host at least 0.8 of raw), and the plug-in
// called directly, which shows how much of the gap is the host's own.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/build_paths.h"

namespace {

// 512-byte sectors are 32 AES blocks each, so no sector needs padding.
constexpr size_t kSector = 512;
constexpr size_t kSectors = 32768;  // 16 MiB per pass
constexpr int kPasses = 5;

// Each sector's IV: the sector number's 8 bytes in host byte order, then 8 zero bytes; on a
// little-endian machine sector 3 gives 03 and fifteen zeros. All three paths share it, so their
// outputs can be compared.
void SectorIv(uint64_t sector, uint8_t iv[16]) {
    std::memset(iv, 0, 16);
    std::memcpy(iv, &sector, sizeof sector);
}

// Best of several passes, in MB/s.
double Measure(const std::function<bool()>& pass) {
    double best = 0;
    for (int i = 0; i < kPasses; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // One failed pass makes the result -1, even after good passes.
        if (!pass()) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Bytes per pass over seconds in decimal MB: 16,777,216 bytes in 0.1 s is about 167.8
        // MB/s.
        best = std::max(best, kSector * kSectors / took.count() / 1e6);
    }
    return best;
}

struct RawCipher {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~RawCipher() { EVP_CIPHER_CTX_free(ctx); }
    bool Init(const uint8_t* key, bool encrypt) {
        // Cipher, key and direction are set once with no IV; Run gives one per sector.
        if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, nullptr, encrypt) != 1) return false;
        // Padding off: with it on, each decrypting update would hold back its last block.
        return EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    }
    bool Run(std::vector<uint8_t>& data) {
        uint8_t iv[16];
        for (size_t s = 0; s < kSectors; ++s) {
            SectorIv(s, iv);
            int written = 0;
            uint8_t* sector = data.data() + s * kSector;
            // IV only, direction -1: keeps cipher, key and direction and restarts the CBC chain,
            // so each sector is ciphered alone and in place, as HostRun does.
            if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) != 1 ||
                EVP_CipherUpdate(ctx, sector, &written, sector, kSector) != 1)
                return false;
        }
        return true;
    }
};

// Ciphers each sector in place through the host, loading its IV first; stops at the first call not
// returning CRYPT_OK.
bool HostRun(CryptContextHandle handle, std::vector<uint8_t>& data, bool encrypt) {
    uint8_t iv[16];
    for (size_t s = 0; s < kSectors; ++s) {
        SectorIv(s, iv);
        uint8_t* sector = data.data() + s * kSector;
        if (Crypt_LoadIV(handle, iv, sizeof iv) != CRYPT_OK) return false;
        const CryptStatus status =
            encrypt ? Crypt_Encrypt(handle, sector, kSector) : Crypt_Decrypt(handle, sector, kSector);
        if (status != CRYPT_OK) return false;
    }
    return true;
}

// The cryptlib plug-in without the host: its slots called on its own context.
struct DirectPlugin {
    CryptPluginTable table{};
    CryptPluginContext context = 0;
    bool Open(const std::string& file, const uint8_t* key) {
        // RTLD_NOLOAD returns a handle only for a library already loaded, so Open must come after
        // the host loads the plug-in, as main's context creation does.
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);  // the host has loaded it
        auto entry = library ? reinterpret_cast<CryptPluginEntryFn>(dlsym(library, "CryptPluginEntry")) : nullptr;
        if (entry == nullptr) return false;
        // The entry fills the slots that Open and Run then call.
        entry(&table);
        return table.CreateContext(&context, CVALGOPEN_GUID_AES256, CRYPT_MODE_CBC) == CRYPT_OK &&
               table.LoadKey(context, key, 32) == CRYPT_OK;
    }
    bool Run(std::vector<uint8_t>& data, bool encrypt) {
        uint8_t iv[16];
        for (size_t s = 0; s < kSectors; ++s) {
            SectorIv(s, iv);
            uint8_t* sector = data.data() + s * kSector;
            if (table.LoadIV(context, iv, sizeof iv) != CRYPT_OK) return false;
            const auto run = encrypt ? table.Encrypt : table.Decrypt;
            if (run(context, sector, kSector) != CRYPT_OK) return false;
        }
        return true;
    }
};

void Report(const char* what, double host, double direct, double raw) {
    // host/raw is the figure held to the target; host/plug-in shows the cost the host adds on top
    // of the plug-in.
    printf(
        "%-8s host %8.1f MB/s   plug-in alone %8.1f MB/s   raw OpenSSL %8.1f MB/s   host/raw %.2f (target >= 0.80)"
        "   host/plug-in %.2f\n",
        what, host, direct, raw, host / raw, host / direct);
}

}  // namespace

int main() {
    const std::string folder = cv::testing::DistDir() + "/CryptPlugins";
    // Loads the plug-ins from the build's folder; a missing AES-256 CBC one shows up as the failed
    // context below.
    Crypt_InitA(folder.c_str());
    CryptContextHandle handle = 0;
    if (Crypt_CreateContext(&handle, CVALGOPEN_GUID_AES256, CRYPT_MODE_CBC) != CRYPT_OK) {
        fprintf(stderr, "No AES-256 CBC in %s (is cvalgopen built?)\n", folder.c_str());
        return 1;
    }
    uint8_t key[32];
    // Fixed key pattern: key[0] is 1, key[1] is 8, key[31] is 218.
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    DirectPlugin direct;
    if (!direct.Open(folder + "/cvalgopen.so", key)) {
        fprintf(stderr, "Cannot call the plug-in directly\n");
        return 1;
    }
    RawCipher rawEncrypt;
    RawCipher rawDecrypt;
    if (Crypt_LoadKey(handle, key, sizeof key) != CRYPT_OK || !rawEncrypt.Init(key, true) ||
        !rawDecrypt.Init(key, false)) {
        fprintf(stderr, "Cannot load the key\n");
        return 1;
    }

    std::vector<uint8_t> hostData(kSector * kSectors);
    // Plaintext pattern cut to a byte: byte 9 is 279 mod 256, 23. rawData copies it so both paths
    // start equal.
    for (size_t i = 0; i < hostData.size(); ++i) hostData[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> rawData = hostData;

    // One pass each first, to show both compute the same sectors.
    if (!HostRun(handle, hostData, true) || !rawEncrypt.Run(rawData)) return 1;
    printf("ciphertexts %s\n", hostData == rawData ? "match" : "DIFFER");
    // Decrypting both undoes that check pass, so the timed passes start from the same plaintext.
    if (!HostRun(handle, hostData, false) || !rawDecrypt.Run(rawData)) return 1;

    printf("AES-256 CBC, %zu-byte sectors, IV loaded per sector, %zu MiB per pass, best of %d\n", kSector,
           kSector * kSectors >> 20, kPasses);
    const double hostEncrypt = Measure([&] { return HostRun(handle, hostData, true); });
    // The plug-in reuses hostData; each timed pass re-enciphers whatever the buffer holds, which
    // does not matter to the rate.
    const double directEncrypt = Measure([&] { return direct.Run(hostData, true); });
    const double rawEncryptRate = Measure([&] { return rawEncrypt.Run(rawData); });
    Report("encrypt", hostEncrypt, directEncrypt, rawEncryptRate);
    const double hostDecrypt = Measure([&] { return HostRun(handle, hostData, false); });
    const double directDecrypt = Measure([&] { return direct.Run(hostData, false); });
    const double rawDecryptRate = Measure([&] { return rawDecrypt.Run(rawData); });
    Report("decrypt", hostDecrypt, directDecrypt, rawDecryptRate);

    direct.table.DestroyContext(direct.context);
    Crypt_DestroyContext(handle);
    Crypt_End();
    // Exit status 0 means every host pass succeeded; the target ratio is only printed.
    return hostEncrypt > 0 && hostDecrypt > 0 ? 0 : 1;
}

// Image_LoadHeader cost: with a wrong password every cipher x hash pair is
// tried; with the right one the probe stops at the header's pair, here the
// first and the last cipher of the host's list.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/volume_bench_host.h"
#include "volume/image_header.h"

namespace {

// Each reported time is the total of this many loads divided by this count.
constexpr int kRepeats = 5;
const std::string kPassword = "the right password";

struct Kinds {
    std::vector<CryptGuid> ciphers, hashes;
    uint32_t listed = 0;
};

// The first query with a null buffer only returns the count; the second fills a vector of that
// size. An algorithm counts as a cipher when it has a CBC mode, and as a hash when it has a mode
// without chaining and a key size of 0.
Kinds QueryKinds() {
    Kinds kinds;
    Crypt_QueryAlgoList(nullptr, &kinds.listed);
    std::vector<CryptGuid> all(kinds.listed);
    Crypt_QueryAlgoList(all.data(), &kinds.listed);
    for (const CryptGuid& algorithm : all) {
        CryptAlgoInfo info{};
        if (Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_CBC, &info) == CRYPT_OK) kinds.ciphers.push_back(algorithm);
        if (Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_NONE, &info) == CRYPT_OK && info.keySize == 0)
            kinds.hashes.push_back(algorithm);
    }
    return kinds;
}

// Builds a saved header block for a 1 MiB volume with 512-byte sectors, using the same cipher in
// both places. It sizes the block with a null buffer first, then saves into it; returns empty on
// either failure.
std::vector<uint8_t> Block(const CryptGuid& cipher, const CryptGuid& hash) {
    ImageHeader header{};
    uint32_t size = 0;
    if (Image_CreateHeader(cipher, hash, cipher, 1 << 20, 512, &header) != 0 ||
        Image_SaveHeader(&header, kPassword.data(), kPassword.size(), nullptr, &size) != 0) {
        return {};
    }
    std::vector<uint8_t> block(size);
    if (Image_SaveHeader(&header, kPassword.data(), kPassword.size(), block.data(), &size) != 0) return {};
    return block;
}

// Runs kRepeats loads of the block and prints the milliseconds per load with the status of the
// last load, marked when that status differs from `expected`.
void Report(const char* what, const std::vector<uint8_t>& block, const std::string& password, int expected) {
    int status = -1;
    double seconds = cv::bench::Seconds(kRepeats, [&] {
        ImageHeader header{};
        status = Image_LoadHeader(block.data(), block.size(), password.data(), password.size(), &header);
    });
    std::printf("%-40s status %d%s  %8.2f ms per load\n", what, status, status == expected ? "" : " (unexpected)",
                seconds / kRepeats * 1e3);
}

}  // namespace

int main() {
    if (!cv::bench::InitCipherHost()) return 1;
    Kinds kinds = QueryKinds();
    if (kinds.ciphers.empty() || kinds.hashes.empty()) return 1;
    std::printf("%u algorithms listed: %zu CBC ciphers x %zu hashes = %zu pairs to try at most\n", kinds.listed,
                kinds.ciphers.size(), kinds.hashes.size(), kinds.ciphers.size() * kinds.hashes.size());
    // The first and last pairs from the host's lists give the shortest and the longest probe with
    // the right password.
    std::vector<uint8_t> first = Block(kinds.ciphers.front(), kinds.hashes.front());
    std::vector<uint8_t> last = Block(kinds.ciphers.back(), kinds.hashes.back());
    if (first.empty() || last.empty()) return 1;
    // The wrong password uses the first block, and because nothing matches, the probe tries every
    // pair before returning IMAGE_NO_MATCH.
    Report("wrong password (every pair tried)", first, "not the password", IMAGE_NO_MATCH);
    Report("right password, first cipher and hash", first, kPassword, IMAGE_OK);
    Report("right password, last cipher and hash", last, kPassword, IMAGE_OK);
    Crypt_End();
    return 0;
}

// Image_LoadHeader: finds the algorithms of a header block by trial and decodes it.
#include <algorithm>
#include <cstring>

#include "cvcipher/crypt_api.h"
#include "volume/header_layout.h"
#include "volume/header_reader.h"
#include "volume/image_log.h"
#include "volume/locked_scratch.h"

namespace cv::volume {
namespace {

[[noreturn]] void RaiseNoAlgoList(CryptStatus status) {
    CV_LOG(ImageLogger(), "Crypt_QueryAlgoList failed: %d\n", status);
    Raise(IMAGE_NO_ALGO_LIST);
}

// Everything a load keeps in locked memory, in one allocation: locking is a
// system call pair, and a probe would otherwise pay it for every cipher.
class LoadScratch {
public:
    LoadScratch(uint32_t algorithmCount, uint32_t blockLength)
        : listBytes_(size_t{algorithmCount} * sizeof(CryptGuid)),
          memory_(LockedScratch(kListAt + 2 * listBytes_ + blockLength)) {}

    ImageHeader& decoded() { return *reinterpret_cast<ImageHeader*>(memory_.data()); }
    CryptGuid* algorithms() { return reinterpret_cast<CryptGuid*>(memory_.data() + kListAt); }
    CryptGuid* hashes() { return reinterpret_cast<CryptGuid*>(memory_.data() + kListAt + listBytes_); }
    uint8_t* work() { return memory_.data() + kListAt + 2 * listBytes_; }  // blockLength bytes

private:
    static constexpr size_t kListAt = sizeof(ImageHeader);
    static_assert(kListAt % alignof(CryptGuid) == 0);
    size_t listBytes_;
    cv::mem::LockedBuffer memory_;
};

void LoadHeader(const uint8_t* block, uint32_t blockLength, KeyMaterial material, ImageHeader& header) {
    // Every cipher and hash of every plug-in, in the host's order.
    uint32_t count = 0;
    CryptStatus status = Crypt_QueryAlgoList(nullptr, &count);
    if (status != CRYPT_OK) RaiseNoAlgoList(status);
    LoadScratch scratch(count, blockLength);
    if (count != 0) {
        uint32_t listed = count;
        status = Crypt_QueryAlgoList(scratch.algorithms(), &listed);
        if (status != CRYPT_OK) RaiseNoAlgoList(status);
        count = std::min(count, listed);
    }

    uint32_t hashCount = SelectHashes(scratch.algorithms(), count, scratch.hashes());
    ProbeMatch match = TryDecryptMainBlock(block, blockLength, scratch.work(), scratch.algorithms(), count,
                                           scratch.hashes(), hashCount, material);
    CV_LOG(ImageLogger(), "All known algorithms had been tried\n");
    if (!match.found) Raise(IMAGE_NO_MATCH);
    uint32_t major = match.version >> 16;
    if (major > 1) {
        CV_LOG(ImageLogger(), "Unknown version\n");
        Raise(IMAGE_UNKNOWN_VERSION);
    }
    // No version of the product writes major version 0: such a block is no container of ours.
    if (major == 0) {
        CV_LOG(ImageLogger(), "Unknown version\n");
        Raise(IMAGE_NO_MATCH);
    }
    // Decoded into locked scratch: a failed load leaves the caller's header as
    // it was, apart from the scramble flags.
    ImageHeader& decoded = scratch.decoded();
    Image_DecryptHeader(block, blockLength, scratch.work(), material, match.cipher, match.hash, decoded);
    decoded.ScrambleFlags = decoded.Version & 0xFFFF;
    std::memcpy(&header, &decoded, sizeof(ImageHeader));
}

}  // namespace
}  // namespace cv::volume

IMAGE_API int Image_LoadHeader(const uint8_t* block, uint32_t blockLength, const void* keyMaterial,
                               uint32_t keyMaterialLength, ImageHeader* header) {
    using namespace cv::volume;
    if (header == nullptr || (block == nullptr && blockLength != 0) ||
        (keyMaterial == nullptr && keyMaterialLength != 0)) {
        return IMAGE_BAD_SIZE;
    }
    header->ScrambleFlags = 0xFFFFFFFF;
    if (blockLength <= kHeaderIVLength) {
        CV_LOG(ImageLogger(), "Incomplete header\n");
        return IMAGE_INCOMPLETE;
    }
    try {
        LoadHeader(block, blockLength, {keyMaterial, keyMaterialLength}, *header);
    } catch (const HeaderError& error) {
        CV_LOG(ImageLogger(), "catch, err=%d\n", error.code);
        return error.code;
    }
    return IMAGE_OK;
}

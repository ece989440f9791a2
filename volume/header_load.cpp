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

// Every cipher and hash of every plug-in, in the host's order.
cv::mem::LockedBuffer QueryAlgorithms(uint32_t& count) {
    count = 0;
    CryptStatus status = Crypt_QueryAlgoList(nullptr, &count);
    if (status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_QueryAlgoList failed: %d\n", status);
        Raise(IMAGE_NO_ALGO_LIST);
    }
    cv::mem::LockedBuffer list = LockedScratch(size_t{count} * sizeof(CryptGuid));
    if (count == 0) return list;
    status = Crypt_QueryAlgoList(reinterpret_cast<CryptGuid*>(list.data()), &count);
    if (status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_QueryAlgoList failed: %d\n", status);
        Raise(IMAGE_NO_ALGO_LIST);
    }
    count = std::min<uint32_t>(count, static_cast<uint32_t>(list.size() / sizeof(CryptGuid)));
    return list;
}

void LoadHeader(const uint8_t* block, uint32_t blockLength, KeyMaterial material, ImageHeader& out) {
    uint32_t count = 0;
    cv::mem::LockedBuffer algorithms = QueryAlgorithms(count);
    ProbeMatch match = TryDecryptMainBlock(block, blockLength, reinterpret_cast<const CryptGuid*>(algorithms.data()),
                                           count, material);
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
    Image_DecryptHeader(block, blockLength, material, match.cipher, match.hash, out);
    out.ScrambleFlags = out.Version & 0xFFFF;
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
        // Decode into locked scratch: a failed load leaves the caller's header
        // as it was, apart from the scramble flags.
        cv::mem::LockedBuffer decoded = LockedScratch(sizeof(ImageHeader));
        auto* result = reinterpret_cast<ImageHeader*>(decoded.data());
        LoadHeader(block, blockLength, {keyMaterial, keyMaterialLength}, *result);
        std::memcpy(header, result, sizeof(ImageHeader));
    } catch (const HeaderError& error) {
        CV_LOG(ImageLogger(), "catch, err=%d\n", error.code);
        return error.code;
    }
    return IMAGE_OK;
}

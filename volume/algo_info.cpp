/*
 * Asks the cipher host for an algorithm's CBC-mode block, IV and key lengths, logging and raising
 * IMAGE_CRYPT_FAILED when the query fails or reports no usable block size.
 */
#include "volume/algo_info.h"

#include "cvcipher/crypt_api.h"
#include "volume/header_error.h"
#include "volume/image_header.h"
#include "volume/image_log.h"

namespace cv::volume {

AlgoLengths GetAlgoInfo(const CryptGuid& algorithm) {
    CryptAlgoInfo info{};
    CryptStatus status = Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_CBC, &info);
    if (status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_QueryAlgoMode failed: %d\n", static_cast<int>(status));
        Raise(IMAGE_CRYPT_FAILED);
    }
    // A zero block would be a zero divisor for RoundUp, so it is refused here.
    if (info.blockSize == 0) {
        CV_LOG(ImageLogger(), "Crypt_QueryAlgoMode: zero block size\n");
        Raise(IMAGE_CRYPT_FAILED);
    }
    return {info.blockSize, info.ivSize, info.keySize};
}

}  // namespace cv::volume

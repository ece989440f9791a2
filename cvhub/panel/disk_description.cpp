/*
 * Turns the three algorithm GUIDs of a disk description into names and key sizes by asking the
 * cipher host; each one it cannot describe becomes empty.
 */
#include "cvhub/panel/disk_description.h"

#include <cstring>

#include "cvcipher/crypt_api.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

std::optional<AlgorithmText> Describe(const uint8_t (&guid)[16], uint32_t mode) {
    CryptGuid algorithm{};
    // The copy below is valid only because the two types have the same size.
    static_assert(sizeof algorithm == sizeof guid);
    std::memcpy(&algorithm, guid, sizeof guid);
    CryptAlgoInfo info{};
    if (Crypt_QueryAlgoMode(algorithm, mode, &info) != CRYPT_OK) {
        CV_LOG(volume::ProgramLogger(), "Crypt_QueryAlgoMode failed; cannot get crypt algo info on image\n");
        return std::nullopt;
    }
    // Terminates the name at its last byte in case the host filled the buffer.
    info.algorithmName[sizeof info.algorithmName - 1] = '\0';
    // The key size is multiplied by 8 for bits, so 32 becomes 256.
    return AlgorithmText{info.algorithmName, info.keySize * 8};
}

}  // namespace

DiskAlgorithms DescribeAlgorithms(const volume::DiskDescription& description) {
    return {Describe(description.dataAlgorithm, CRYPT_MODE_CBC), Describe(description.keyAlgorithm, CRYPT_MODE_CBC),
            Describe(description.hashAlgorithm, CRYPT_MODE_NONE)};
}

}  // namespace cv::hub

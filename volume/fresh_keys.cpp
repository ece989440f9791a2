/*
 * Fills a header with new random IVs, a new master key and, on request, a new DiskID, and writes
 * its algorithm GUIDs. InstallFreshKeys reads the lengths of the data and key algorithms and
 * checks them against the header's slots. It then asks the host which plug-in serves keyAlgo and
 * draws every value from that plug-in into one locked scratch record. Draw raises a HeaderError
 * when the random source fails, so the header is written only after every draw has succeeded.
 */
#include "volume/fresh_keys.h"

#include <cstring>

#include "cvcipher/crypt_api.h"
#include "volume/algo_info.h"
#include "volume/image_log.h"
#include "volume/locked_scratch.h"

namespace cv::volume {
namespace {

// Each member is exactly as large as its header slot, so each value can be copied back at its full
// slot size.
struct FreshValues {
    uint8_t headerIV[sizeof(ImageHeader::HeaderIV)];
    uint8_t masterKeyIV[sizeof(ImageHeader::MasterKeyIV)];
    uint8_t masterKey[sizeof(ImageHeader::MasterKey)];
    uint8_t scramblerIV[sizeof(ImageHeader::ScramblerIV)];
    uint8_t diskId[sizeof(ImageHeader::DiskID)];
};

// The what argument only labels the log line; the caller sees the failure as IMAGE_CRYPT_FAILED.
void Draw(const CryptGuid& plugin, uint8_t* buffer, uint32_t length, const char* what) {
    CryptStatus status = Crypt_GetRandom(plugin, buffer, length);
    if (status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_GetRandom %s failed, err=0x%08x\n", what, status);
        Raise(IMAGE_CRYPT_FAILED);
    }
}

}  // namespace

void InstallFreshKeys(ImageHeader& header, const CryptGuid& keyAlgo, const CryptGuid& hashAlgo,
                      const CryptGuid& dataAlgo, bool withDiskId, bool logLengths) {
    AlgoLengths data = GetAlgoInfo(dataAlgo);
    if (logLengths) {
        CV_LOG(ImageLogger(), "GetAlgoInfo (DATA) BlockLen=%d, DataAlgoIVLen=%d DataAlgoLen=%d\n", data.block, data.iv,
               data.key);
    }
    AlgoLengths key = GetAlgoInfo(keyAlgo);
    if (logLengths) {
        CV_LOG(ImageLogger(), "GetAlgoInfo (KEY) BlockLen=%d, AlgoIVLen=%d AlgoLen=%d\n", key.block, key.iv, key.key);
    }
    // A value that does not fit its slot would be cut short and the volume lost.
    if (key.iv > sizeof(header.MasterKeyIV) || data.key > sizeof(header.MasterKey) ||
        data.iv > sizeof(header.ScramblerIV)) {
        Raise(IMAGE_BAD_SIZE);
    }

    CryptGuid plugin{};
    CryptStatus status = Crypt_QueryAlgoPlugin(keyAlgo, &plugin);
    if (status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_QueryAlgoPlugin failed, err=0x%08x\n", status);
        Raise(IMAGE_CRYPT_FAILED);
    }

    // Drawn values stay in locked memory until they are copied into the header.
    cv::mem::LockedBuffer scratch = LockedScratch(sizeof(FreshValues));
    auto* fresh = reinterpret_cast<FreshValues*>(scratch.data());
    Draw(plugin, fresh->headerIV, sizeof(fresh->headerIV), "HeaderIV");
    // Each IV is filled to its own size (the block size of every CBC cipher).
    Draw(plugin, fresh->masterKeyIV, key.iv, "MasterKeyIV");
    // Only the data cipher's key length is drawn, for example 32 bytes for a 256-bit key, whatever
    // the slot size.
    Draw(plugin, fresh->masterKey, data.key, "NasterKey");
    Draw(plugin, fresh->scramblerIV, data.iv, "ScramblerIV");
    if (withDiskId) Draw(plugin, fresh->diskId, sizeof(fresh->diskId), "DiskID");

    std::memcpy(header.HeaderIV, fresh->headerIV, sizeof(header.HeaderIV));
    std::memcpy(header.MasterKeyIV, fresh->masterKeyIV, sizeof(header.MasterKeyIV));
    std::memcpy(header.MasterKey, fresh->masterKey, sizeof(header.MasterKey));
    std::memcpy(header.ScramblerIV, fresh->scramblerIV, sizeof(header.ScramblerIV));
    if (withDiskId) std::memcpy(header.DiskID, fresh->diskId, sizeof(header.DiskID));
    // The header cipher is always the key cipher.
    header.HeaderAlgo = keyAlgo;
    header.KeyAlgo = keyAlgo;
    header.HashAlgo = hashAlgo;
    header.DataAlgo = dataAlgo;
}

}  // namespace cv::volume

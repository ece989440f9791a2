/*
 * Narrows the cipher host's lists to what a partition key packet can use and picks the default
 * entries by position. NewKey and dialog 106 work on the result.
 */
#include "cvwarden/partition_algorithms.h"

#include "volume/algorithms/base_algorithms.h"
#include "volume/partition/key_packet.h"

namespace cvwarden {
namespace {

constexpr uint32_t kMaxPacketHash = 32;

// Gives the algorithm's position in the list, or 0 when it is absent, so a default the host lacks
// falls back to the first entry.
int PositionOf(const cv::volume::AlgoList& list, const CryptGuid& algorithm) {
    int index = 0;
    return cv::volume::FindAlgoIndex(list, algorithm, &index, false) ? index : 0;
}

}  // namespace

PartitionAlgorithms FitPartitionAlgorithms(const cv::volume::AlgoList& ciphers, const cv::volume::AlgoList& hashes,
                                           const CryptGuid& data, const CryptGuid& key, const CryptGuid& hash) {
    PartitionAlgorithms algorithms;
    algorithms.ciphers = ciphers;
    cv::volume::AlgoList fitting;
    // A key cipher needs a key and a block and IV size the packet accepts. The short-key limit is
    // worked out over these fitting ciphers only, and then decides which of them are shown.
    for (const CryptAlgoInfo& info : ciphers) {
        if (info.keySize > 0 && cv::volume::KeyCipherFitsPacket(info.blockSize, info.ivSize)) fitting.push_back(info);
    }
    const uint32_t shortKeys = cv::volume::GetShortKeyLimit(fitting);
    for (const CryptAlgoInfo& info : fitting) {
        if (cv::volume::IsVisibleAlgo(info, shortKeys)) algorithms.keyCiphers.push_back(info);
    }
    for (const CryptAlgoInfo& info : hashes) {
        // A MAC answers as a hash too, but needs a key of its own.
        if (info.keySize == 0 && info.blockSize > 0 && info.blockSize <= kMaxPacketHash) {
            algorithms.hashes.push_back(info);
        }
    }
    // The data list is the host's cipher list unchanged, so the data position is found in the full
    // list.
    algorithms.data = PositionOf(algorithms.ciphers, data);
    algorithms.key = PositionOf(algorithms.keyCiphers, key);
    algorithms.hash = PositionOf(algorithms.hashes, hash);
    return algorithms;
}

PartitionAlgorithms LoadPartitionAlgorithms() {
    cv::volume::AlgoList ciphers;
    cv::volume::AlgoList hashes;
    cv::volume::GetCipherList(ciphers);
    cv::volume::GetHashList(hashes);
    return FitPartitionAlgorithms(ciphers, hashes, cv::volume::GetBaseBulkCryptAlgo(), cv::volume::GetBaseCryptAlgo(),
                                  cv::volume::GetBaseHashAlgo());
}

}  // namespace cvwarden

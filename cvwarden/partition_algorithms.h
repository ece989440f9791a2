#pragma once
// The algorithms a new partition key can name: the lists of dialog 106 and
// the choices made in it. Only what the packet routines can use is offered:
// a key cipher whose CBC IV is at most 16 bytes and whose block divides the
// 96-byte protected block, a hash (no MAC) of at most 32 bytes; among the key ciphers
// those with keys longer than 16 bytes when there are any.
#include <string>

#include "volume/algorithms/algo_list.h"

namespace cvwarden {

struct PartitionAlgorithms {
    cv::volume::AlgoList ciphers;     // data algorithms: every CBC cipher
    cv::volume::AlgoList keyCiphers;  // key algorithms
    cv::volume::AlgoList hashes;
    // The choices, as positions in those lists.
    int data = 0;
    int key = 0;
    int hash = 0;

    // Whether every list has an entry.
    bool Usable() const { return !ciphers.empty() && !keyCiphers.empty() && !hashes.empty(); }
};

// The subsets of the host's lists, with the defaults "BaseBulkCryptAlgo",
// "BaseCryptAlgo" and "BaseHashAlgo" chosen, each the first entry of its list
// when the default is not in it.
PartitionAlgorithms FitPartitionAlgorithms(const cv::volume::AlgoList& ciphers, const cv::volume::AlgoList& hashes,
                                           const CryptGuid& data, const CryptGuid& key, const CryptGuid& hash);
// The same from the cipher host and the machine settings.
PartitionAlgorithms LoadPartitionAlgorithms();

}  // namespace cvwarden

#pragma once
// The algorithms page without widgets: the three choice lists (key cipher
// without short-key ciphers once a longer key exists, data cipher, hash),
// their preselected entries, and the choice turned back into algorithms.
#include <string>
#include <vector>

#include "cvcipher/crypt_types.h"
#include "volume/algorithms/algo_list.h"

namespace cv::hub {

class AlgorithmChoices {
public:
    AlgorithmChoices(volume::AlgoList ciphers, volume::AlgoList hashes);

    // Neither list may be empty for the page to go on.
    bool usable() const { return !ciphers_.empty() && !hashes_.empty(); }

    std::vector<std::string> KeyCipherNames() const;
    std::vector<std::string> DataCipherNames() const;
    std::vector<std::string> HashNames() const;

    // The entries of the defaults; for one that is not listed (or hidden),
    // the strongest entry of its list.
    struct Positions {
        int keyCipher = 0;
        int dataCipher = 0;
        int hash = 0;
    };
    Positions Preselect(const CryptGuid& keyCipher, const CryptGuid& dataCipher, const CryptGuid& hash) const;

    // The algorithms of the chosen entries; null for an entry out of range.
    const CryptAlgoInfo* KeyCipherAt(int entry) const;
    const CryptAlgoInfo* DataCipherAt(int entry) const;
    const CryptAlgoInfo* HashAt(int entry) const;

private:
    volume::AlgoList ciphers_;
    volume::AlgoList hashes_;
    uint32_t shortKeyLimit_;
};

}  // namespace cv::hub

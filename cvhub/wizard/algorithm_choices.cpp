/*
 * Builds the three choice lists of the algorithms page and maps chosen entries back to algorithms.
 * Key-cipher entries are only the ciphers that IsVisibleAlgo accepts under the short-key limit,
 * computed once from the cipher list. Data-cipher and hash entries are their full lists, so their
 * entry numbers equal list indexes, while key entries count visible ciphers only. Preselect places
 * the defaults, falling back to the strongest entry.
 */
#include "cvhub/wizard/algorithm_choices.h"

namespace cv::hub {
namespace {

std::vector<std::string> NamesOf(const volume::AlgoList& list) {
    std::vector<std::string> names;
    for (const CryptAlgoInfo& info : list) names.emplace_back(info.algorithmName);
    return names;
}

const CryptAlgoInfo* At(const volume::AlgoList& list, int entry) {
    // Null for a negative entry or one past the end, for example entry 3 of a three-entry list.
    return entry >= 0 && size_t(entry) < list.size() ? &list[size_t(entry)] : nullptr;
}

// The default's entry; for a default that is not listed (or hidden), the
// strongest entry rather than whichever happens to come first.
int PositionOf(const volume::AlgoList& list, const CryptGuid& algorithm, bool visibleOnly, int strongest) {
    int index = 0;
    if (volume::FindAlgoIndex(list, algorithm, &index, visibleOnly)) return index;
    // When no strongest entry is found (negative), the first entry is used.
    return strongest < 0 ? 0 : strongest;
}

}  // namespace

AlgorithmChoices::AlgorithmChoices(volume::AlgoList ciphers, volume::AlgoList hashes)
    : ciphers_(std::move(ciphers)), hashes_(std::move(hashes)), shortKeyLimit_(volume::GetShortKeyLimit(ciphers_)) {}

std::vector<std::string> AlgorithmChoices::KeyCipherNames() const {
    std::vector<std::string> names;
    for (const CryptAlgoInfo& info : ciphers_) {
        if (volume::IsVisibleAlgo(info, shortKeyLimit_)) names.emplace_back(info.algorithmName);
    }
    return names;
}

std::vector<std::string> AlgorithmChoices::DataCipherNames() const { return NamesOf(ciphers_); }
std::vector<std::string> AlgorithmChoices::HashNames() const { return NamesOf(hashes_); }

AlgorithmChoices::Positions AlgorithmChoices::Preselect(const CryptGuid& keyCipher, const CryptGuid& dataCipher,
                                                        const CryptGuid& hash) const {
    // The key cipher is looked up and its strongest fallback chosen among visible ciphers only;
    // the other two use their full lists.
    return {PositionOf(ciphers_, keyCipher, true, volume::StrongestCipherIndex(ciphers_, true)),
            PositionOf(ciphers_, dataCipher, false, volume::StrongestCipherIndex(ciphers_, false)),
            PositionOf(hashes_, hash, false, volume::StrongestHashIndex(hashes_))};
}

// The key entries are the visible ciphers: the entry-th of them.
const CryptAlgoInfo* AlgorithmChoices::KeyCipherAt(int entry) const {
    if (entry < 0) return nullptr;
    int visible = 0;
    for (const CryptAlgoInfo& info : ciphers_) {
        if (!volume::IsVisibleAlgo(info, shortKeyLimit_)) continue;
        // With ciphers A (hidden), B and C, entry 0 gives B, entry 1 gives C, and entry 2 gives
        // null.
        if (visible++ == entry) return &info;
    }
    return nullptr;
}

const CryptAlgoInfo* AlgorithmChoices::DataCipherAt(int entry) const { return At(ciphers_, entry); }
const CryptAlgoInfo* AlgorithmChoices::HashAt(int entry) const { return At(hashes_, entry); }

}  // namespace cv::hub

/*
 * Builds the dialogs' algorithm choice lists from the cipher host. QueryAlgorithms fetches the
 * host's identities with a count call and then a fill call, and drops repeats. GetList then
 * describes each identity in one mode and keeps only those the host accepts. GetShortKeyLimit and
 * IsVisibleAlgo decide which entries a choice list shows. FindAlgoIndex and HighestRanked count
 * positions among the shown entries when visibleOnly is set, so their indexes match the shown list
 * rather than the full one.
 */
#include "volume/algorithms/algo_list.h"

#include <algorithm>
#include <new>
#include <utility>

#include "cvcipher/crypt_api.h"
#include "cvcipher/guid_text.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

constexpr uint32_t kShortKeyLimit = 16;

CLogger& Log() { return ProgramLogger(); }

// The host's algorithm identities; empty when it has none or cannot say.
std::vector<CryptGuid> QueryAlgorithms() {
    uint32_t count = 0;
    // The first call, with a null buffer, only asks for the count; a failure or zero count gives
    // an empty list.
    if (Crypt_QueryAlgoList(nullptr, &count) != CRYPT_OK || count == 0) {
        CV_LOG(Log(), "Crypt_QueryAlgoList failed or count==0\n");
        return {};
    }
    std::vector<CryptGuid> guids;
    try {
        // An allocation failure is logged and read as "no algorithms" rather than escaping the
        // caller.
        guids.resize(count);
    } catch (const std::bad_alloc&) {
        CV_LOG(Log(), "new failed\n");
        return {};
    }
    if (Crypt_QueryAlgoList(guids.data(), &count) != CRYPT_OK) {
        CV_LOG(Log(), "Crypt_QueryAlgoList failed\n");
        return {};
    }
    // Keeps only as many entries as the filling call reported.
    guids.resize(count);
    CV_LOG(Log(), "Crypt_QueryAlgoList returned %d algos\n", int(count));
    // A plug-in may list an algorithm once per provider that serves it; the
    // identity is the algorithm, so each is offered once, where it came first.
    std::vector<CryptGuid> unique;
    // Keeps the first occurrence and the host's order, e.g. {A, L, H, B, L} becomes {A, L, H, B}.
    for (const CryptGuid& guid : guids) {
        if (std::find(unique.begin(), unique.end(), guid) == unique.end()) unique.push_back(guid);
    }
    return unique;
}

}  // namespace

uint32_t GetList(AlgoList& out, uint32_t mode) {
    // Cleared first, so every early return leaves an empty list, whatever the caller passed in.
    out.clear();
    CV_LOG(Log(), "GetList, mode=%d\n", int(mode));
    const std::vector<CryptGuid> guids = QueryAlgorithms();
    if (guids.empty()) return 0;
    try {
        out.reserve(guids.size());
    } catch (const std::bad_alloc&) {
        CV_LOG(Log(), "new failed\n");
        return 0;
    }
    for (const CryptGuid& guid : guids) {
        CV_LOG(Log(), "Querying algo %s\n", GuidToString(guid).c_str());
        CryptAlgoInfo info{};
        // An algorithm the host rejects in this mode is skipped, so list positions need not match
        // the host's own order.
        if (const CryptStatus status = Crypt_QueryAlgoMode(guid, mode, &info); status != CRYPT_OK) {
            CV_LOG(Log(), "Crypt_QueryAlgoMode failed: %d\n", int(status));
            continue;
        }
        // The plug-in's texts are not trusted to end where their fields do.
        info.algorithmName[sizeof info.algorithmName - 1] = '\0';
        info.modeName[sizeof info.modeName - 1] = '\0';
        CV_LOG(Log(), "Algo: %s:%s\n", info.algorithmName, info.modeName);
        out.push_back(info);
    }
    CV_LOG(Log(), "number of algorithms: %d\n", int(out.size()));
    return uint32_t(out.size());
}

uint32_t GetCipherList(AlgoList& out) { return GetList(out, CRYPT_MODE_CBC); }
uint32_t GetHashList(AlgoList& out) { return GetList(out, CRYPT_MODE_NONE); }

// For example, key sizes {16, 16, 32} give 16 and hide both 16-byte keys, while {16, 16} give 0
// and show both.
uint32_t GetShortKeyLimit(const AlgoList& list) {
    for (const CryptAlgoInfo& info : list) {
        if (info.keySize > kShortKeyLimit) return kShortKeyLimit;
    }
    return 0;
}

// The test is strict, so a key of exactly the limit is hidden; with limit 0 any nonzero key is
// shown.
bool IsVisibleAlgo(const CryptAlgoInfo& info, uint32_t shortKeyLimit) { return info.keySize > shortKeyLimit; }

bool FindAlgoIndex(const AlgoList& list, const CryptGuid& algorithm, int* index, bool visibleOnly) {
    const uint32_t limit = GetShortKeyLimit(list);
    int position = 0;
    // With visibleOnly and keys {16, 32, 16}, the 32-byte entry is at position 0, and either
    // 16-byte entry gives false.
    for (const CryptAlgoInfo& info : list) {
        const bool counts = !visibleOnly || IsVisibleAlgo(info, limit);
        if (info.algorithm == algorithm) {
            // A hidden entry has no place in the choice list.
            if (!counts) return false;
            *index = position;
            return true;
        }
        if (counts) ++position;
    }
    return false;
}

namespace {

constexpr uint32_t kWideBlock = 16;

// The position of the entry that ranks highest (the first of equals) among
// those counted; -1 when none is.
template <class Rank>
int HighestRanked(const AlgoList& list, bool visibleOnly, Rank rank) {
    const uint32_t limit = GetShortKeyLimit(list);
    int best = -1, position = 0;
    const CryptAlgoInfo* bestInfo = nullptr;
    for (const CryptAlgoInfo& info : list) {
        if (visibleOnly && !IsVisibleAlgo(info, limit)) continue;
        // The strict comparison keeps the earlier of equally ranked entries.
        if (bestInfo == nullptr || rank(*bestInfo) < rank(info)) {
            best = position;
            bestInfo = &info;
        }
        ++position;
    }
    return best;
}

}  // namespace

int StrongestCipherIndex(const AlgoList& list, bool visibleOnly) {
    return HighestRanked(list, visibleOnly, [](const CryptAlgoInfo& info) {
        // The pair compares the wide-block flag before the key, so (16-byte block, 16-byte key)
        // outranks (8-byte block, 56-byte key).
        return std::pair(info.blockSize >= kWideBlock, info.keySize);
    });
}

int StrongestHashIndex(const AlgoList& list) {
    // Hashes rank on blockSize alone and never hide entries.
    return HighestRanked(list, false, [](const CryptAlgoInfo& info) { return info.blockSize; });
}

std::string GuidToString(const CryptGuid& guid) { return cvcipher::GuidToText(guid); }

}  // namespace cv::volume

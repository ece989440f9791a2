#pragma once
// The algorithms the cipher host offers, as the choice lists of the dialogs
// show them: the list in one mode, the rule that hides short-key ciphers once
// a cipher with a longer key exists, an algorithm's position in such a list,
// and GUID text.
#include <cstdint>
#include <string>
#include <vector>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

// Only algorithms whose description in the asked mode succeeded, in the
// cipher host's order.
using AlgoList = std::vector<CryptAlgoInfo>;

// Fills `out` with the algorithms the host describes in `mode`; the number
// kept (0 and an empty list when there is none or the host cannot be asked).
// Each algorithm the host lists is described once, even when a plug-in
// lists it more than once.
uint32_t GetList(AlgoList& out, uint32_t mode);
uint32_t GetCipherList(AlgoList& out);  // CBC
uint32_t GetHashList(AlgoList& out);    // no mode

// 16 when some algorithm of the list has a key longer than 16 bytes, else 0:
// choice lists leave out every algorithm whose key is at most this long.
uint32_t GetShortKeyLimit(const AlgoList& list);
// Whether a choice list shows the entry.
bool IsVisibleAlgo(const CryptAlgoInfo& info, uint32_t shortKeyLimit);

// The position of `algorithm` in the list, or, with `visibleOnly`, among the
// entries a choice list shows. False, with `index` untouched, when it is not
// there, or is there but hidden and `visibleOnly` is set.
bool FindAlgoIndex(const AlgoList& list, const CryptGuid& algorithm, int* index, bool visibleOnly);

// The strongest entry of a list, as its position (among the entries a choice
// list shows, with `visibleOnly`); -1 when there is none. Ciphers: those of
// 128-bit or larger blocks before the others, then the longest key. Hashes:
// the longest hash value. Ties go to the earlier entry.
int StrongestCipherIndex(const AlgoList& list, bool visibleOnly);
int StrongestHashIndex(const AlgoList& list);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex digits).
std::string GuidToString(const CryptGuid& guid);

}  // namespace cv::volume

#pragma once
// The plug-in's fixed algorithm table: 30 rows {GUID, library number}, in the
// order of the algorithm list.
#include <cstddef>

#include "cvcipher/crypt_types.h"

namespace cvalgopen {

struct AlgorithmRow {
    CryptGuid guid;
    int number;
};

inline constexpr size_t kAlgorithmRowCount = 30;
extern const AlgorithmRow kAlgorithmRows[kAlgorithmRowCount];

// The first row's number for the GUID; false when no row has it.
bool GuidToNumber(const CryptGuid& guid, int* number);
// The first row's GUID for the number; false when no row has it.
bool NumberToGuid(int number, CryptGuid* guid);

}  // namespace cvalgopen

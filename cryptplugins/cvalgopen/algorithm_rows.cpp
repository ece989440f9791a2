/*
 * Translates between host algorithm GUIDs and the library's algorithm numbers, in either
 * direction, by a linear scan of one fixed 30-row table. Each lookup stops at the first matching
 * row and writes its output only on a hit, so when false comes back the caller's variable keeps
 * its old value.
 */
#include "cryptplugins/cvalgopen/algorithm_rows.h"

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"

namespace cvalgopen {

// The numbers are not consecutive: 7 and 18 to 99 have no row, and the rest sit at 100-103,
// 200-206 and 300-302. CrlbQueryAlgoList reports the GUIDs in this row order.
const AlgorithmRow kAlgorithmRows[kAlgorithmRowCount] = {
    {CVALGOPEN_GUID_DES, 1},          {CVALGOPEN_GUID_3DES, 2},         {CVALGOPEN_GUID_IDEA, 3},
    {CVALGOPEN_GUID_CAST128, 4},      {CVALGOPEN_GUID_RC2, 5},          {CVALGOPEN_GUID_RC4, 6},
    {CVALGOPEN_GUID_AES, 8},          {CVALGOPEN_GUID_BLOWFISH, 9},     {CVALGOPEN_GUID_CAMELLIA, 10},
    {CVALGOPEN_GUID_SEED, 11},        {CVALGOPEN_GUID_ARIA, 12},        {CVALGOPEN_GUID_SM4, 13},
    {CVALGOPEN_GUID_NUMBER_14, 14},   {CVALGOPEN_GUID_NUMBER_15, 15},   {CVALGOPEN_GUID_NUMBER_16, 16},
    {CVALGOPEN_GUID_NUMBER_17, 17},   {CVALGOPEN_GUID_NUMBER_100, 100}, {CVALGOPEN_GUID_NUMBER_101, 101},
    {CVALGOPEN_GUID_NUMBER_102, 102}, {CVALGOPEN_GUID_NUMBER_103, 103}, {CVALGOPEN_GUID_MD2, 200},
    {CVALGOPEN_GUID_MD4, 201},        {CVALGOPEN_GUID_MD5, 202},        {CVALGOPEN_GUID_SHA1, 203},
    {CVALGOPEN_GUID_RIPEMD160, 204},  {CVALGOPEN_GUID_SHA256, 205},     {CVALGOPEN_GUID_SM3, 206},
    {CVALGOPEN_GUID_HMAC_MD5, 300},   {CVALGOPEN_GUID_HMAC_SHA1, 301},  {CVALGOPEN_GUID_HMAC_RIPEMD160, 302},
};

bool GuidToNumber(const CryptGuid& guid, int* number) {
    for (const auto& row : kAlgorithmRows) {
        if (row.guid == guid) {
            *number = row.number;
            return true;
        }
    }
    return false;
}

bool NumberToGuid(int number, CryptGuid* guid) {
    for (const auto& row : kAlgorithmRows) {
        if (row.number == number) {
            *guid = row.guid;
            return true;
        }
    }
    return false;
}

}  // namespace cvalgopen

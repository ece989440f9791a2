/*
 * Reads the default plug-in and algorithm GUIDs from machine settings. Single values are parsed as
 * one braced GUID. Lists are scanned for the first entry the cipher host can run in CBC mode, and
 * the zero GUID is the answer when nothing fits.
 */
#include "volume/install/base_algorithms.h"

#include <string>

#include "cvcipher/crypt_api.h"
#include "volume/install/guid_text.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume {

CryptGuid ReadGuidSetting(std::string_view name) {
    // The GUID starts as the zero GUID, which is the answer for a missing or unparsable value.
    CryptGuid guid{};
    ParseBracedGuid(ReadRegistryString(Hive::LocalMachine, kMainKey, name), guid);
    return guid;
}

CryptGuid ReadAlgoListSetting(std::string_view name) {
    const std::string list = ReadRegistryString(Hive::LocalMachine, kMainKey, name);
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        CryptGuid guid{};
        CryptAlgoInfo info{};
        // An entry that fails to parse, or that the host rejects, is skipped rather than ending
        // the scan.
        if (ParseBracedGuid(rest.substr(0, slash), guid) && Crypt_QueryAlgoMode(guid, CRYPT_MODE_CBC, &info) == CRYPT_OK) {
            return guid;
        }
        // For "{A}/{B}" the first pass checks "{A}" and leaves "{B}". With no slash left, rest
        // becomes empty and the loop ends.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return CryptGuid{};
}

CryptGuid GetBaseCryptPlugin() { return ReadGuidSetting("BaseCryptPlugin"); }
CryptGuid GetBaseCryptAlgo() { return ReadAlgoListSetting("BaseCryptAlgo"); }
CryptGuid GetBaseHashAlgo() { return ReadGuidSetting("BaseHashAlgo"); }
CryptGuid GetBaseBulkCryptAlgo() { return ReadAlgoListSetting("BaseBulkCryptAlgo"); }

}  // namespace cv::volume

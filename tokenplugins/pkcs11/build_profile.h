#pragma once
// The builds of the PKCS #11 token plug-in: one code base, one plug-in file
// per token family, each with its display name, default module, capability
// word and the few rules in which it differs.
#include <cstdint>
#include <span>
#include <string_view>

#include "cvfob/cvt_types.h"

namespace cvt::pkcs11 {

struct BuildProfile {
    std::string_view name;          // the plug-in file is name + ".so"
    const char* displayName;        // English text key, at most 31 characters
    const char* defaultModule;      // module searched when the settings are empty; "" for none
    uint32_t capabilities;          // CVT_CAP_* plus the unnamed 0x02
    bool deleteNeedsPin = false;    // deleting always logs in
    bool initNeedsUserPin = false;  // initialising needs the set-user-PIN flag as well
};

inline constexpr uint32_t kFullCapabilities = 0x37;
inline constexpr uint32_t kNoBit2Capabilities = 0x35;

inline constexpr BuildProfile kBuilds[] = {
    {"pkcs11", "PKCS #11", "", kFullCapabilities},
    {"cvslota", "Aladdin eToken", "libeTPkcs11.so", kNoBit2Capabilities},
    {"cvslotb", "SafeSign", "libaetpkss.so.3", kFullCapabilities, true},
    {"cvslotc", "Aladdin eToken PRO", "libeTPkcs11.so", kFullCapabilities, true},
    {"cvslotd", "Rainbow iKey 1000", "k1pk112.so", kFullCapabilities},
    {"cvslote", "ePass2000", "EP2PK11.so", kFullCapabilities},
    {"cvslotg", "ePass1000", "ep1pk111.so", kFullCapabilities},
    {"cvsloth", "Rainbow iKey 2032", "dkck232.so", kNoBit2Capabilities},
    {"cvsloti", "Eutron CryptoIdentity", "sadaptor.so", kFullCapabilities},
    {"cvslotj", "GemSAFE", "libgclib.so", kFullCapabilities},
    {"cvslotk", "Rutoken", "librtpkcs11ecp.so", kFullCapabilities, true, true},
};

// The build of that name; a name outside the table does not compile.
consteval const BuildProfile& BuildNamed(std::string_view name) {
    for (const BuildProfile& build : kBuilds) {
        if (build.name == name) return build;
    }
    throw "no PKCS #11 plug-in build of that name";
}

// The build this plug-in file was made as.
const BuildProfile& ThisBuild();

}  // namespace cvt::pkcs11

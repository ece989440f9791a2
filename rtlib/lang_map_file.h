#pragma once
// The language file (".hib"): a 4-byte signature, then a CCoder stream whose
// text is key, 0, value, 0, key, 0, value, 0, ...
#include <cstddef>
#include <cstdint>

struct LangMapFile {
    static constexpr uint8_t kSignature[4] = {'H', 'I', 'B', 0};
    static constexpr size_t kSignatureSize = sizeof kSignature;
    // Files larger than this are not language files; refusing them keeps a
    // stray path from loading gigabytes at start-up.
    static constexpr size_t kMaxFileSize = 64u << 20;
};

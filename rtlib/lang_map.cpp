/*
 * Loads a language file from disk or memory and serves its texts by key. Load picks the folder and
 * joins the name, LoadFile reads the bytes, LoadBytes checks the signature and decodes the rest
 * with CCoder, and AddPairs splits the decoded text at its zero bytes into key and value pairs,
 * unescapes them and stores them. The map is created on the first successful load and dropped by
 * Clear. Lookups fall back to the key, so an unloaded or cleared map still yields readable output.
 */
#include "rtlib/lang_map.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/state_root.h"
#include "platform/library/shared_library.h"
#include "rtlib/ccoder.h"
#include "rtlib/lang_map_file.h"

CLangMap::CLangMap() = default;

CLangMap::~CLangMap() { Clear(); }

int CLangMap::Clear() {
    map_.reset();
    return 0;
}

int CLangMap::Load(const char* relativeName, const void* moduleAddress) {
    if (!relativeName) return 1;
    std::string relative(relativeName);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // With no module address the name is taken relative to the executable's folder; with one,
    // relative to the folder of the module containing that address.
    const std::filesystem::path folder = moduleAddress ? cv::lib::ModuleFolder(moduleAddress) : cv::ProgramFolder();
    return LoadFile((folder / relative).c_str());
}

int CLangMap::LoadFile(const char* path) {
    if (!path) return 1;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return 1;
    // The stream was opened at its end, so tellg gives the file size; the seekg below returns to
    // the start before reading.
    const std::streamoff size = in.tellg();
    // The size is checked before the buffer is allocated, so an oversized file never gets a
    // buffer.
    if (size < 0 || static_cast<uint64_t>(size) > LangMapFile::kMaxFileSize) return 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return 1;
    return LoadBytes(bytes.data(), bytes.size());
}

int CLangMap::LoadBytes(const uint8_t* data, size_t size) {
    // The file must be longer than the signature so that at least one stream byte follows it; a
    // 4-byte file is refused.
    if (!data || size <= LangMapFile::kSignatureSize || size > LangMapFile::kMaxFileSize) return 1;
    if (std::memcmp(data, LangMapFile::kSignature, LangMapFile::kSignatureSize) != 0) return 1;
    const std::vector<uint8_t> stream(data + LangMapFile::kSignatureSize, data + size);
    std::vector<uint8_t> text;
    CCoder coder;
    // When decoding fails or gives an empty text, AddPairs is not reached and the map stays as it
    // was.
    if (!coder.Decode(text, stream) || text.empty()) return 1;
    AddPairs(std::string(text.begin(), text.end()));
    return 0;
}

void CLangMap::AddPairs(const std::string& text) {
    // The map is created even when the text holds no complete pair, so from then on Find returns
    // null rather than the key for unknown keys.
    if (!map_) map_ = std::make_unique<std::map<std::string, std::string>>();
    size_t pos = 0;
    for (;;) {
        // Example: "a\0b\0c\0" gives the pair (a, b); then "c" finds its key end but no value end,
        // and the loop stops.
        const size_t keyEnd = text.find('\0', pos);
        if (keyEnd == std::string::npos) break;
        const size_t valueEnd = text.find('\0', keyEnd + 1);
        if (valueEnd == std::string::npos) break;  // an incomplete last pair
        // emplace keeps the first value of a key.
        map_->emplace(Unescape(text.substr(pos, keyEnd - pos)),
                      Unescape(text.substr(keyEnd + 1, valueEnd - keyEnd - 1)));
        pos = valueEnd + 1;
    }
}

const char* CLangMap::Find(const char* key) const {
    if (!key) return nullptr;
    // An absent or empty map means nothing was loaded, so every key stands for itself.
    if (!map_ || map_->empty()) return key;
    const auto it = map_->find(key);
    return it == map_->end() ? nullptr : it->second.c_str();
}

const char* CLangMap::Get(const char* key) const {
    if (!key) return "";
    const char* text = Find(key);
    return text ? text : key;
}

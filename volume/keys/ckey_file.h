#pragma once
// CKeyFile: a CKey whose 64-byte key lives in a file (at least 64 bytes; the
// first 64 are the key, the rest is ignored). Key files are written with
// mode 0600, a replaced one too.
#include <cstdint>
#include <string>

#include "volume/keys/ckey.h"
#include "volume/keys/secure_memory.h"

namespace cv::volume {

// Load results.
enum KeyFileLoadStatus : uint32_t {
    kKeyLoadOk = 0,
    kKeyLoadFailed = 1,  // no path, a read error, an empty file, or not a regular file
    kKeyLoadNoMemory = 4,
    kKeyLoadNotReady = 5,  // the medium is not there (ENOMEDIUM)
    kKeyLoadNotFound = 6,  // the file or its folder does not exist (ENOENT, ENOTDIR)
    kKeyLoadShort = 7,     // 1 to 63 bytes
};

// Save results.
enum KeyFileSaveStatus : uint32_t {
    kKeySaveOk = 0,
    kKeySaveFailed = 2,          // no path, or the file cannot be written
    kKeySaveWriteProtected = 3,  // EROFS
    kKeySaveNotReady = 5,        // ENOMEDIUM
    kKeySavePathNotFound = 6,    // its folder does not exist
};

class CKeyFile : public CKey {
public:
    // Keeps the path and records its folder (up to the last "/", nothing
    // without one) as the last key folder.
    explicit CKeyFile(const char* path);
    ~CKeyFile() override;

    // HashMixed of the loaded key and the random block; 1 before a key is loaded.
    uint32_t GetHash(const void* random, uint32_t randomSize, void* hash, uint32_t* hashSize) override;
    // Reads the key; after a failure no key is loaded.
    uint32_t Load() override;
    // Writes exactly the bytes given, replacing the file in one step.
    uint32_t Save(const void* data, uint32_t length) override;
    // The path names something other than a folder that can be opened.
    bool Exists() override;
    const uint8_t* GetKeyData() override;
    uint32_t GetKeySize() override;

private:
    std::string path_;
    CSecureMemory key_;
    bool loaded_ = false;
};

}  // namespace cv::volume

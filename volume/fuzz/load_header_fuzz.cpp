// Image_LoadHeader on arbitrary blocks: whatever the block holds, the reader
// stays inside it. The corpus holds valid headers under the password below, so
// mutations reach the key fields as well as the probe.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "cvcipher/crypt_api.h"
#include "volume/image_header.h"

namespace {

const char kPassword[] = "Cryvane fixture password";

bool InitHost() {
    std::string root = (std::filesystem::temp_directory_path() / "cryvane-fuzz-XXXXXX").string();
    if (mkdtemp(root.data()) != nullptr) setenv("CRYVANE_ROOT", root.c_str(), 1);
    return Crypt_InitA(CRYVANE_DIST_DIR "/CryptPlugins") == CRYPT_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = InitHost();
    if (!ready || size > UINT32_MAX) return 0;
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    auto* block = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(block, data, size);
    ImageHeader header{};
    Image_LoadHeader(block, static_cast<uint32_t>(size), kPassword, sizeof(kPassword) - 1, &header);
    free(block);
    return 0;
}

// Crypt_InitA, Crypt_InitW, Crypt_End: loading and unloading the plug-ins.
#include <filesystem>
#include <string>

#include "cvcipher/crypt_api.h"
#include "cvcipher/host_logger.h"
#include "cvcipher/host_state.h"
#include "platform/base/text.h"

using namespace cvcipher;

CRYPT_API CryptStatus Crypt_InitA(const char* folder) {
    if (folder == nullptr) return Crypt_InitW(nullptr);
    std::u16string wide;
    // A name that is not valid text leaves wide empty: nothing is loaded,
    // rather than the current folder being searched in its place.
    cv::Utf8ToUtf16(folder, wide);
    return Crypt_InitW(wide.c_str());
}

CRYPT_API CryptStatus Crypt_InitW(const char16_t* folder) {
    HostState& host = Host();
    std::lock_guard lock(host.lifecycle);
    if (host.initialised) return CRYPT_OK;
    std::string path;
    if (folder == nullptr) {
        path.assign(1, '.');
    } else if (!cv::Utf16ToUtf8(std::u16string_view(folder), path)) {
        // An unreadable folder name loads nothing rather than some other folder.
        path.clear();
    }
    if (path.empty())
        CV_LOG(HostLogger(), "No valid plugin folder name: no plugins loaded\n");
    else
        host.plugins.Load(std::filesystem::path(path));
    host.initialised = true;
    std::lock_guard defaultLock(host.defaultLock);
    host.defaultSet = false;
    return CRYPT_OK;
}

CRYPT_API void Crypt_End() {
    HostState& host = Host();
    std::lock_guard lock(host.lifecycle);
    if (!host.initialised) return;
    // Handles left open name contexts of plug-ins about to be unloaded: they
    // must not reach a plug-in loaded later under the same index.
    host.handles.Clear();
    host.plugins.UnloadAll();
    host.initialised = false;
}

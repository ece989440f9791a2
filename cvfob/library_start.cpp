// Start and end of the token access library in a process.
#include <cstdio>

#include "cvfob/global_lock.h"
#include "cvfob/layer_texts.h"
#include "cvfob/library_state.h"
#include "cvfob/token_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace cvfob {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Orvanta\\Cryvane";
constexpr const char* kNewInterfaceValue = "CVNewInterface";
constexpr const char* kResourceLibrary = "CvfobRes.so";

// The management program reads this value; the layer only makes sure it is
// there. Where the machine hive cannot be written, nothing changes.
void MarkNewInterface() {
    cv::reg::Key key;
    if (cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kProductKey, key) != cv::win32::kSuccess) {
        return;
    }
    cv::reg::Value value;
    const uint32_t result = key.QueryValue(kNewInterfaceValue, value);
    if (result == cv::win32::kFileNotFound || (result == cv::win32::kSuccess && value.data.empty())) {
        key.SetDword(kNewInterfaceValue, 1);
    }
}

// A constructor cannot refuse the load: without the mutex the exports refuse
// their work instead.
__attribute__((constructor)) void StartLibrary() {
    LibraryState& state = Library();
    MarkNewInterface();
    TokenLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "Token");
    state.folder = cv::lib::ModuleFolder(reinterpret_cast<const void*>(&StartLibrary));
    SetLanguageFile(state.folder / "Language" / "Token.hib");
    if (!state.resources.Load((state.folder / kResourceLibrary).string())) {
        CVFOB_LOG("WARNING: Failed to load resource library!\n");
    }
    state.mutex = cv::sync::CreateMutex(kGlobalMutexName, false);
    if (!state.mutex) {
        state.initFailed = true;
        CVFOB_LOG("Failed to create mutex, returning NULL in DllMain\n");
        std::fprintf(stderr, "libcvfob.so: cannot create the token mutex (error %u); token calls will fail\n",
                     cv::GetLastError());
    }
}

// The mutex stays: the threads of handles a program left open (their servers
// and bids for the server role) may still use it while the process ends.
__attribute__((destructor)) void EndLibrary() {
    LibraryState& state = Library();
    state.devices.clear();
    state.resources.Unload();
}

}  // namespace

}  // namespace cvfob

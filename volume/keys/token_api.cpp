/*
 * Resolves the token layer's function table: a table installed through SetTokenApi takes
 * precedence; otherwise the library is loaded and bound once per process on the first request.
 * Binding looks up all nine exports by name and accepts only a complete set, so callers get either
 * a full table or null.
 */
#include "volume/keys/token_api.h"

#include <atomic>
#include <mutex>

#include "platform/library/shared_library.h"
#include "volume/helpers/paths.h"

namespace cv::volume {
namespace {

// Atomic so a test can install or remove its table while other threads call GetTokenApi.
std::atomic<const TokenApi*> gStandIn{nullptr};

// The layer's exports, bound once per process; the library stays loaded.
const TokenApi* LayerApi() {
    static std::once_flag bound;
    static lib::SharedLibrary library;
    static TokenApi api{};
    static bool complete = false;
    // call_once runs the bind a single time even under concurrent first calls; a failed load or
    // missing export is not retried, and every later call gets null.
    std::call_once(bound, [] { complete = BindTokenLayer(library, MakeModulePath("libcvfob.so"), api); });
    return complete ? &api : nullptr;
}

}  // namespace

bool BindTokenLayer(lib::SharedLibrary& library, const std::string& path, TokenApi& api) {
    if (!library.Load(path)) return false;
    api.OpenDevice = library.Function<decltype(api.OpenDevice)>("CvfobOpenDevice");
    api.GetTokens = library.Function<decltype(api.GetTokens)>("CvfobGetTokens");
    api.SelectToken = library.Function<decltype(api.SelectToken)>("CvfobSelectToken");
    api.EnterPIN = library.Function<decltype(api.EnterPIN)>("CvfobEnterPIN");
    api.ReadObject = library.Function<decltype(api.ReadObject)>("CvfobReadObject");
    api.GetObjects = library.Function<decltype(api.GetObjects)>("CvfobGetObjects");
    api.WriteObject = library.Function<decltype(api.WriteObject)>("CvfobWriteObject");
    api.CloseDevice = library.Function<decltype(api.CloseDevice)>("CvfobCloseDevice");
    api.CreateEvent = library.Function<decltype(api.CreateEvent)>("CvfobCreateEvent");
    return api.OpenDevice && api.GetTokens && api.SelectToken && api.EnterPIN && api.ReadObject && api.GetObjects &&
           api.WriteObject && api.CloseDevice && api.CreateEvent;
}

const TokenApi* GetTokenApi() {
    const TokenApi* standIn = gStandIn.load();
    return standIn != nullptr ? standIn : LayerApi();
}

const TokenApi* SetTokenApi(const TokenApi* api) { return gStandIn.exchange(api); }

}  // namespace cv::volume

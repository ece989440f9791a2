// The configured token device as the watcher sees it: its change event and
// the names of the tokens present.
#include <array>

#include "cvfob/cvfob_api.h"
#include "cvhub/redbutton/desktop_red_button.h"
#include "volume/keys/key_device.h"
#include "volume/keys/token_api.h"

namespace cv::hub {
namespace {

// Adapts the token layer into a WatchedTokenDevice. OpenConfiguredTokenDevice fetches the layer's
// function table, opens the configured key device and passes the handle and the reported plugin
// name to LayerTokenDevice, which closes the handle when destroyed. Listing and event creation go
// through that same table, and the event is created for that plugin. A listing holds at most
// kMostTokens names.
constexpr int kMostTokens = 64;

class LayerTokenDevice : public WatchedTokenDevice {
public:
    LayerTokenDevice(const volume::TokenApi& api, CvfobHandle handle, std::string plugin)
        : api_(api), handle_(handle), plugin_(std::move(plugin)) {}
    // Copies are deleted, so each handle is closed exactly once.
    ~LayerTokenDevice() override { api_.CloseDevice(handle_); }
    LayerTokenDevice(const LayerTokenDevice&) = delete;
    LayerTokenDevice& operator=(const LayerTokenDevice&) = delete;

    // From the layer the device came from, never a second copy of it.
    std::shared_ptr<sync::NamedEvent> CreateChangeEvent() override {
        std::shared_ptr<sync::NamedEvent> event;
        // Null when the layer has no CreateEvent or when CreateEvent does not return CVT_OK.
        if (api_.CreateEvent == nullptr || api_.CreateEvent(&event, plugin_.c_str()) != CVT_OK) return nullptr;
        return event;
    }

    std::optional<std::vector<std::string>> Tokens() override {
        std::array<CvtName, kMostTokens> names{};
        int count = 0;
        int total = 0;
        const CvtStatus status =
            api_.GetTokens(handle_, nullptr, names.data(), static_cast<int>(sizeof names), &count, &total, 0);
        // No token inserted is an empty list, kept apart from a failed listing (nullopt).
        if (status == CVT_NOT_INSERTED) return std::vector<std::string>{};
        // The count is checked before indexing the fixed array.
        if (status != CVT_OK || count < 0 || count > kMostTokens) return std::nullopt;
        std::vector<std::string> tokens;
        for (int n = 0; n < count; ++n) {
            // Forces a terminator in case the layer filled the name to its full size.
            names[n].name[kCvtNameSize - 1] = '\0';
            tokens.emplace_back(names[n].name);
        }
        return tokens;
    }

private:
    // A reference, so the function table must outlive the device.
    const volume::TokenApi& api_;
    CvfobHandle handle_;
    std::string plugin_;
};

}  // namespace

std::unique_ptr<WatchedTokenDevice> OpenConfiguredTokenDevice() {
    const volume::TokenApi* api = volume::GetTokenApi();
    if (api == nullptr) return nullptr;
    std::string plugin;
    const CvfobHandle handle = volume::OpenKeyDevice(nullptr, 0, &plugin, nullptr);
    if (handle == nullptr) return nullptr;
    return std::make_unique<LayerTokenDevice>(*api, handle, plugin);
}

}  // namespace cv::hub

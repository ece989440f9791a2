/*
 * Implements KeyTokenPort over the Cvfob token layer. Reopen closes any open handle, reads the
 * plug-in path and settings, and opens the device with parent_ as owner of the layer's dialogs.
 * The other calls pass that handle, parent and the operation flags through and return the layer's
 * statuses, with buffers sized and zeroed here.
 */
#include "cvwarden/layer_key_port.h"

#include <cstring>

#include "volume/settings/key_path_settings.h"

namespace cvwarden {
namespace {

constexpr uint32_t kAllOperationFlags = 31;
// The token layer's name lists: 32-byte nameSlots.
constexpr int kTokenListSize = 32;
constexpr int kObjectListSize = 16384;

}  // namespace

bool LayerKeyPort::Reopen() {
    Close();
    std::vector<uint8_t> settings;
    // plugin_ keeps this path for DeviceInfo, which asks by plug-in name rather than through the
    // handle.
    if (!cv::volume::GetKeyPathSettings(&plugin_, &settings)) return false;
    CvfobHandle handle = nullptr;
    // Empty settings go as a null pointer with size 0.
    if (CvfobOpenDevice(&handle, parent_, plugin_.c_str(), settings.empty() ? nullptr : settings.data(),
                        int(settings.size()), kAllOperationFlags) != CVT_OK) {
        return false;
    }
    // The handle is kept only after a successful open; a failed Reopen stays closed from the Close
    // above.
    handle_ = handle;
    return handle_ != nullptr;
}

void LayerKeyPort::Close() {
    if (handle_ != nullptr) CvfobCloseDevice(handle_);
    handle_ = nullptr;
}

bool LayerKeyPort::DeviceInfo(CvtDeviceInfo& info) { return CvfobGetDeviceInfo(plugin_.c_str(), &info) == CVT_OK; }

CvtStatus LayerKeyPort::Tokens(std::vector<std::string>& names, int& total) {
    // Zeroed room for kTokenListSize / sizeof(CvtName) names. The layer reports total separately
    // from the names it fills.
    CvtName buffer[kTokenListSize / sizeof(CvtName)]{};
    int count = 0;
    total = 0;
    const CvtStatus status =
        CvfobGetTokens(handle_, parent_, buffer, sizeof buffer, &count, &total, kAllOperationFlags);
    names.clear();
    // Names are taken only on success, never beyond count or the buffer, each cut at its first NUL
    // within the field.
    for (int i = 0; status == CVT_OK && i < count && size_t(i) < std::size(buffer); ++i) {
        names.emplace_back(buffer[i].name, strnlen(buffer[i].name, sizeof buffer[i].name));
    }
    return status;
}

CvtStatus LayerKeyPort::SelectToken(const std::string& token) { return CvfobSelectToken(handle_, token.c_str()); }

bool LayerKeyPort::LibraryInfo(CvtLibraryInfo& info) { return CvfobGetLibraryInfo(handle_, &info) == CVT_OK; }

CvtStatus LayerKeyPort::TokenInfo(CvtTokenInfo& info) { return CvfobGetTokenInfo(handle_, &info, parent_, 3); }

CvtStatus LayerKeyPort::Objects(std::vector<uint8_t>& nameSlots, int& count) {
    // Zero-filled to kObjectListSize bytes on every call, so slots the layer leaves unwritten read
    // as empty names.
    nameSlots.assign(kObjectListSize, 0);
    int total = 0;
    count = 0;
    return CvfobGetObjects(handle_, parent_, nameSlots.data(), int(nameSlots.size()), &count, &total,
                           kAllOperationFlags);
}

CvtStatus LayerKeyPort::ObjectSize(const ObjectName& name, int& size) {
    size = 0;
    // A null buffer of length 0 asks only for the size.
    return CvfobReadObject(handle_, parent_, name.name, nullptr, 0, &size, nullptr, kAllOperationFlags);
}

CvtStatus LayerKeyPort::ReadObject(const ObjectName& name, cv::volume::CSecureMemory& data, int& size) {
    size = 0;
    return CvfobReadObject(handle_, parent_, name.name, data.data(), int(data.size()), &size, nullptr,
                           kAllOperationFlags);
}

CvtStatus LayerKeyPort::WriteObject(const ObjectName& name, const uint8_t* data, uint32_t size, uint32_t objectFlags) {
    return CvfobWriteObject(handle_, parent_, name.name, data, int(size), objectFlags, kAllOperationFlags);
}

CvtStatus LayerKeyPort::DeleteObject(const ObjectName& name) {
    return CvfobDeleteObject(handle_, parent_, name.name, kAllOperationFlags);
}

CvtStatus LayerKeyPort::ChangePin() { return CvfobChangePIN(handle_, parent_, nullptr, kAllOperationFlags); }

}  // namespace cvwarden

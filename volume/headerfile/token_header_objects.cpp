#include "volume/headerfile/token_header_objects.h"

#include <algorithm>
#include <cstring>

#include "volume/headerfile/header_journal.h"
#include "volume/keyinput/key_objects.h"
#include "volume/keys/key_device.h"

namespace cv::volume {
namespace {

// Reads and writes let the token layer tell the user what failed: the
// wizards add no message of their own for a token. No confirmation: the
// wizard has asked before an object is replaced.
constexpr uint32_t kObjectFlags = kAllOperationFlags & ~CVFOB_OP_CONFIRM;
// Whether an object exists is a question, not a failure: no message.
constexpr uint32_t kQuietFlags = kAllOperationFlags & ~CVFOB_OP_SHOW_ERROR;

// The names of the one token's objects, asked with those flags.
bool ObjectNames(void* parent, uint32_t flags, std::vector<std::string>& names) {
    const auto objects = ReadTokenObjects(parent, flags);
    if (!objects) return false;
    for (const CvtName& object : *objects) names.emplace_back(object.name, strnlen(object.name, sizeof object.name));
    return true;
}

}  // namespace

bool TokenHeaderObjects::Exists(const std::string& objectName) {
    std::vector<std::string> names;
    return ObjectNames(parent_, kQuietFlags, names) && std::ranges::find(names, objectName) != names.end();
}

bool TokenHeaderObjects::Write(const std::string& objectName, std::span<const uint8_t> data) {
    const KeyDevice device(parent_, kObjectFlags);
    return device.SelectSingleToken(parent_, kObjectFlags) &&
           device.api().WriteObject(device.handle(), parent_, objectName.c_str(), data.data(), int(data.size()), 0,
                                    kObjectFlags) == CVT_OK;
}

bool TokenHeaderObjects::Read(const std::string& objectName, std::vector<uint8_t>& data) {
    data.clear();
    const KeyDevice device(parent_, kObjectFlags);
    if (!device.SelectSingleToken(parent_, kObjectFlags)) return false;
    // One byte over the largest block: a larger object reads as too large, never cut to size.
    std::vector<uint8_t> buffer(kMaxHeaderBlock + 1);
    int size = 0;
    if (device.api().ReadObject(device.handle(), parent_, objectName.c_str(), buffer.data(), int(buffer.size()), &size,
                                nullptr, kObjectFlags) != CVT_OK ||
        size < 0 || size_t(size) > buffer.size()) {
        return false;
    }
    buffer.resize(size_t(size));
    data = std::move(buffer);
    return true;
}

bool TokenHeaderObjects::List(std::vector<std::string>& objectNames) {
    return ObjectNames(parent_, kAllOperationFlags, objectNames);
}

}  // namespace cv::volume

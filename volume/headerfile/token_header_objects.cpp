#include "volume/headerfile/token_header_objects.h"

#include <algorithm>
#include <cstring>

#include "volume/headerfile/header_journal.h"
#include "volume/keyinput/key_objects.h"
#include "volume/keys/key_device.h"

namespace cv::volume {
namespace {

constexpr uint32_t kReadFlags = CVFOB_OP_THREAD | CVFOB_OP_WAIT_TOKEN | CVFOB_OP_ASK_USER;

}  // namespace

bool TokenHeaderObjects::Exists(const std::string& objectName) {
    std::vector<std::string> names;
    return List(names) && std::ranges::find(names, objectName) != names.end();
}

bool TokenHeaderObjects::Write(const std::string& objectName, std::span<const uint8_t> data) {
    return WriteObjectToSingleToken(parent_, objectName.c_str(), data.data(), uint32_t(data.size()));
}

bool TokenHeaderObjects::Read(const std::string& objectName, std::vector<uint8_t>& data) {
    data.clear();
    const KeyDevice device(parent_, kReadFlags);
    if (!device.SelectSingleToken(parent_, kReadFlags)) return false;
    // One byte over the largest block: a larger object reads as too large, never cut to size.
    std::vector<uint8_t> buffer(kMaxHeaderBlock + 1);
    int size = 0;
    if (device.api().ReadObject(device.handle(), parent_, objectName.c_str(), buffer.data(), int(buffer.size()), &size,
                                nullptr, kReadFlags) != CVT_OK ||
        size < 0 || size_t(size) > buffer.size()) {
        return false;
    }
    buffer.resize(size_t(size));
    data = std::move(buffer);
    return true;
}

bool TokenHeaderObjects::List(std::vector<std::string>& objectNames) {
    const auto objects = ReadTokenObjects(parent_);
    if (!objects) return false;
    for (const CvtName& object : *objects) objectNames.emplace_back(object.name, strnlen(object.name, sizeof object.name));
    return true;
}

}  // namespace cv::volume

#include "tests/support/token_stand_in.h"

#include <algorithm>
#include <cstring>

#include "platform/sync/named_objects.h"

namespace cv::volume::testing {
namespace {

// One state for the whole process, shared by every TokenStandIn; the constructor's reset keeps one
// test's objects and counts from reaching the next.
StandInTokens gState;
int gHandle;  // every handle of the stand-in points here

CvtStatus OpenDevice(CvfobHandle* handle, void*, const char* plugin, const void* settings, int size, uint32_t flags) {
    gState.plugin = plugin != nullptr ? plugin : "";
    const auto* bytes = static_cast<const uint8_t*>(settings);
    // Null settings leave an empty vector; otherwise exactly `size` bytes are kept.
    gState.settings.assign(bytes, bytes + (settings != nullptr ? size : 0));
    gState.openFlags = flags;
    // `opened` counts only opens that succeed, while plugin, settings and flags are kept either
    // way.
    if (!gState.device) return CVT_NO_DRIVER;
    ++gState.opened;
    *handle = reinterpret_cast<CvfobHandle>(&gHandle);
    return CVT_OK;
}

// Names into 32-byte slots as far as they fit.
void ListNames(const std::vector<std::string>& list, void* buffer, int bufferSize, int* count, int* total) {
    // `total` always reports the whole list, so a caller can tell the list was cut. For example, a
    // buffer of 3.5 entries holds 3 names, `count` is 3, and `total` is the list's length.
    const int slots = bufferSize / int(sizeof(CvtName));
    *total = int(list.size());
    *count = std::min(slots, *total);
    auto* names = static_cast<CvtName*>(buffer);
    for (int i = 0; i < *count; ++i) {
        std::memset(names[i].name, 0, sizeof names[i].name);
        // Zeroing first and copying at most one byte less than the slot leaves every name
        // terminated, and a longer name is cut.
        std::strncpy(names[i].name, list[size_t(i)].c_str(), sizeof names[i].name - 1);
    }
}

CvtStatus GetTokens(CvfobHandle, void*, void* buffer, int bufferSize, int* count, int* total, uint32_t) {
    ListNames(gState.tokens, buffer, bufferSize, count, total);
    return CVT_OK;
}

CvtStatus GetObjects(CvfobHandle, void*, void* buffer, int bufferSize, int* count, int* total, uint32_t) {
    if (!gState.listable) return CVT_READ_ERROR;
    std::vector<std::string> names;
    // The names come in the map's sorted key order, not the order they were written.
    for (const auto& [name, data] : gState.objects) names.push_back(name);
    ListNames(names, buffer, bufferSize, count, total);
    return CVT_OK;
}

CvtStatus WriteObject(CvfobHandle, void*, const char* object, const void* data, int size, uint32_t objectFlags,
                      uint32_t flags) {
    ++gState.writes;
    gState.writeFlags = flags;
    gState.writeObjectFlags = objectFlags;
    if (!gState.writable) return CVT_WRITE_ERROR;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // operator[] creates a missing object; an existing one is replaced whole.
    gState.objects[object].assign(bytes, bytes + size);
    return CVT_OK;
}

CvtStatus SelectToken(CvfobHandle, const char* token) {
    gState.selected = token != nullptr ? token : "";
    return CVT_OK;
}

CvtStatus EnterPIN(CvfobHandle, const char* pin) {
    gState.pinEntered = pin;
    return CVT_OK;
}

CvtStatus ReadObject(CvfobHandle, void*, const char* object, void* buffer, int bufferSize, int* size,
                     uint32_t* objectFlags, uint32_t) {
    if (objectFlags != nullptr) return CVT_BAD_PARAMETER;  // key building passes no flag word
    // An empty configured PIN skips this check; otherwise only the PIN entered last counts.
    if (!gState.pin.empty() && gState.pinEntered != gState.pin) return CVT_WRONG_PIN;
    const auto found = gState.objects.find(object);
    if (found == gState.objects.end()) return CVT_NOT_FOUND;
    *size = int(found->second.size());
    // An empty object has no bytes to copy (and its vector no storage).
    if (!found->second.empty()) {
        // `*size` is the full length even when the buffer is smaller, and only `bufferSize` bytes
        // are copied.
        std::memcpy(buffer, found->second.data(), std::min(size_t(bufferSize), found->second.size()));
    }
    return CVT_OK;
}

CvtStatus CloseDevice(CvfobHandle) {
    ++gState.closed;
    return CVT_OK;
}

// An unnamed event: the stand-in's tokens change only when a test says so.
CvtStatus CreateEvent(std::shared_ptr<sync::NamedEvent>* event, const char* plugin) {
    gState.eventPlugin = plugin != nullptr ? plugin : "";
    *event = sync::CreateEvent("", true, false);
    if (!*event) return CVT_ERROR;
    ++gState.events;
    return CVT_OK;
}

// The positions must follow the member order of TokenApi.
const TokenApi kStandIn{OpenDevice, GetTokens,   SelectToken, EnterPIN,   ReadObject,
                        GetObjects, WriteObject, CloseDevice, CreateEvent};

}  // namespace

TokenStandIn::TokenStandIn() {
    gState = StandInTokens{};
    previous_ = SetTokenApi(&kStandIn);
}

TokenStandIn::~TokenStandIn() { SetTokenApi(previous_); }

StandInTokens& TokenStandIn::state() { return gState; }

}  // namespace cv::volume::testing

/*
 * Reads a token's object names through the key device and turns them into list entries.
 * ReadTokenObjects opens the configured device, requires a single token, fetches names into a
 * fixed 16 KiB array of slots, trims it to the reported count and ends each slot with a zero byte.
 * ListedObjects then reads each slot and keeps the names that ShownObjectName accepts for the type
 * letter.
 */
#include "volume/keyinput/key_objects.h"

#include <cstring>

#include "volume/keys/key_device.h"

namespace cv::volume {
namespace {

// The object list of a token: 16 KiB of name slots.
constexpr int kObjectSlots = 16384 / int(sizeof(CvtName));

// Stops at the first zero byte or at the slot's end, so a name filling the whole slot is still
// bounded.
std::string_view NameOf(const CvtName& slot) { return {slot.name, strnlen(slot.name, sizeof slot.name)}; }

}  // namespace

std::vector<ListedObject> ListedObjects(std::span<const CvtName> objects, char typeLetter) {
    std::vector<ListedObject> listed;
    for (const CvtName& object : objects) {
        const std::string_view full = NameOf(object);
        if (auto shown = ShownObjectName(full, typeLetter)) listed.push_back({std::move(*shown), std::string(full)});
    }
    return listed;
}

std::optional<std::string> ShownObjectName(std::string_view full, char typeLetter) {
    if (full.empty()) return std::nullopt;
    if (typeLetter == 0) return std::string(full);
    // With the letter 'P', "Pabc" shows as "abc" and "P" alone as an empty name, while "Iabc" is
    // dropped.
    if (full.front() != typeLetter) return std::nullopt;
    return std::string(full.substr(1));
}

std::optional<std::vector<CvtName>> ReadTokenObjects(void* parent, uint32_t flags) {
    KeyDevice device(parent, flags);
    if (!device.SelectSingleToken(parent, flags)) return std::nullopt;
    std::vector<CvtName> slots(kObjectSlots);
    int count = 0;
    int total = 0;
    if (device.api().GetObjects(device.handle(), parent, slots.data(), int(slots.size() * sizeof(CvtName)), &count,
                                &total, flags) != CVT_OK) {
        return std::nullopt;
    }
    // A count outside 1..kObjectSlots gives an empty list rather than a failure; a count of 0 or a
    // negative one yields zero slots.
    slots.resize(count > 0 && count <= kObjectSlots ? size_t(count) : 0);
    for (CvtName& slot : slots) slot.name[sizeof slot.name - 1] = '\0';
    return slots;
}

}  // namespace cv::volume

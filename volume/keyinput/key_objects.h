#pragma once
// The token objects a key-source group lists: every object of the token, or
// only those of the group's type letter, shown without it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cvfob/cvt_types.h"

namespace cv::volume {

struct ListedObject {
    std::string shown;  // without the type letter when the list has one
    std::string full;   // the object's name on the token
};

// The objects a list of that type letter shows, in the token's order.
std::vector<ListedObject> ListedObjects(std::span<const CvtName> objects, char typeLetter);
// How an object's full name is shown in a list of that type letter; nothing
// when the object is not of that type (or the name is empty).
std::optional<std::string> ShownObjectName(std::string_view full, char typeLetter);

// Every token operation flag: the token layer works behind its busy dialog,
// waits for the token, asks for the PIN and shows its own messages.
inline constexpr uint32_t kAllOperationFlags =
    CVFOB_OP_THREAD | CVFOB_OP_WAIT_TOKEN | CVFOB_OP_SHOW_ERROR | CVFOB_OP_CONFIRM | CVFOB_OP_ASK_USER;

// The objects of the one token present on the configured token device,
// asked with those operation flags; nothing when there is no device, not
// exactly one token, or the list cannot be read.
std::optional<std::vector<CvtName>> ReadTokenObjects(void* parent, uint32_t flags = kAllOperationFlags);

}  // namespace cv::volume

#include "cvdrv/mountdev/link_listener.h"

#include <cstring>
#include <vector>

#include "cvdrv/disk_codes.h"
#include "platform/base/text.h"
#include "platform/kernel/object_namespace.h"

namespace cvdrv {

using namespace cv::kernel;

DiskLinkListener::~DiskLinkListener() {
    for (const std::u16string& link : links_) DeleteSymbolicLink(link);
}

namespace {

// Drive letters and volume names are names in the object namespace, linked
// to the disk and announced to it; a folder mount point is a folder, which
// the disk never hears of (so its own drive-letter name stays as it is).
bool IsObjectName(std::u16string_view name) {
    return name.starts_with(u"\\??\\") || name.starts_with(u"\\DosDevices\\");
}

}  // namespace

void DiskLinkListener::LinkCreated(const std::string& link_name) {
    std::u16string name;
    if (!cv::Utf8ToUtf16(link_name, name) || !IsObjectName(name)) return;
    if (NT_SUCCESS(CreateSymbolicLink(name, device_.name()))) {
        std::lock_guard held(lock_);
        links_.insert(name);
    }
    Send(IOCTL_MOUNTDEV_LINK_CREATED, name);
}

void DiskLinkListener::LinkDeleted(const std::string& link_name) {
    std::u16string name;
    if (!cv::Utf8ToUtf16(link_name, name) || !IsObjectName(name)) return;
    {
        std::lock_guard held(lock_);
        if (links_.erase(name) != 0) DeleteSymbolicLink(name);
    }
    Send(IOCTL_MOUNTDEV_LINK_DELETED, name);
}

void DiskLinkListener::Send(uint32_t code, const std::u16string& name) {
    // MOUNTDEV_NAME: u16 byte length, then the characters.
    const uint16_t length = static_cast<uint16_t>(name.size() * sizeof(char16_t));
    std::vector<uint8_t> input(sizeof(length) + length);
    std::memcpy(input.data(), &length, sizeof(length));
    std::memcpy(input.data() + sizeof(length), name.data(), length);
    auto request = Request::DeviceControl(code, input, 0, Requester{});
    device_.driver().Dispatch(device_, *request);
}

}  // namespace cvdrv

#include "platform/kernel/object_namespace.h"

#include <map>
#include <mutex>

namespace cv::kernel {
namespace {

// Only ASCII A–Z are folded; every other character compares exactly.
std::u16string Folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return out;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// "\??\x" and "\\.\x" are spellings of "\dosdevices\x".
std::u16string Canonical(std::u16string_view name) {
    std::u16string folded = Folded(name);
    // Folding happens before the alias check, so "\\.\CvDrv" becomes "\\.\cvdrv" and then
    // "\dosdevices\cvdrv".
    for (std::u16string_view alias : {std::u16string_view(u"\\??\\"), std::u16string_view(u"\\\\.\\")}) {
        if (StartsWith(folded, alias)) {
            return u"\\dosdevices\\" + folded.substr(alias.size());
        }
    }
    return folded;
}

struct Namespace {
    std::mutex lock;
    std::map<std::u16string, Device*> devices;
    std::map<std::u16string, std::u16string> links;
};

Namespace& Objects() {
    // A function-local static is built on first use, and that initialisation is thread-safe.
    static Namespace objects;
    return objects;
}

}  // namespace

NTSTATUS CreateSymbolicLink(std::u16string_view link, std::u16string_view target) {
    Namespace& ns = Objects();
    std::lock_guard held(ns.lock);
    // emplace never overwrites an existing link; the caller must delete a link before re-creating
    // it.
    return ns.links.emplace(Canonical(link), Canonical(target)).second ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

NTSTATUS DeleteSymbolicLink(std::u16string_view link) {
    Namespace& ns = Objects();
    std::lock_guard held(ns.lock);
    return ns.links.erase(Canonical(link)) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

Device* ResolveDevice(std::u16string_view name) {
    Namespace& ns = Objects();
    std::lock_guard held(ns.lock);
    std::u16string key = Canonical(name);
    if (auto link = ns.links.find(key); link != ns.links.end()) {
        // The stored target is already canonical, and a target that is itself a link is not
        // followed further.
        key = link->second;
    }
    auto device = ns.devices.find(key);
    return device == ns.devices.end() ? nullptr : device->second;
}

NTSTATUS RegisterDeviceName(std::u16string_view name, Device* device) {
    Namespace& ns = Objects();
    std::lock_guard held(ns.lock);
    return ns.devices.emplace(Canonical(name), device).second ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

void UnregisterDeviceName(std::u16string_view name) {
    Namespace& ns = Objects();
    std::lock_guard held(ns.lock);
    // Erasing an unknown name does nothing. Links that point at the erased name stay in place and
    // then resolve to null.
    ns.devices.erase(Canonical(name));
}

}  // namespace cv::kernel

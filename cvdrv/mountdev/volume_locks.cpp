/*
 * Keeps one entry per volume device name under one mutex, each tagged with the handle that
 * reserved it and later filled with a shared bitmap.
 */
#include "cvdrv/mountdev/volume_locks.h"

namespace cvdrv {

VolumeLocks& VolumeLocks::Instance() {
    static VolumeLocks locks;
    return locks;
}

bool VolumeLocks::Reserve(const std::string& device, const void* handle) {
    std::lock_guard held(mutex_);
    // Fails when the device already has an entry, whoever holds it.
    return locks_.emplace(device, Lock{handle, {}}).second;
}

void VolumeLocks::Fill(const std::string& device, const void* handle, std::shared_ptr<const cv::NtfsBitmap> bitmap) {
    std::lock_guard held(mutex_);
    const auto found = locks_.find(device);
    if (found != locks_.end() && found->second.handle == handle) found->second.bitmap = std::move(bitmap);
}

bool VolumeLocks::Release(const std::string& device, const void* handle) {
    std::lock_guard held(mutex_);
    const auto found = locks_.find(device);
    // Returns false and removes nothing when another handle, or none, holds the device.
    if (found == locks_.end() || found->second.handle != handle) return false;
    locks_.erase(found);
    return true;
}

std::shared_ptr<const cv::NtfsBitmap> VolumeLocks::Bitmap(const std::string& device, const void* handle) {
    std::lock_guard held(mutex_);
    const auto found = locks_.find(device);
    // Null both for another handle's lock and for a reservation not yet filled.
    return found == locks_.end() || found->second.handle != handle ? nullptr : found->second.bitmap;
}

std::vector<std::string> VolumeLocks::ReleaseAll(const void* handle) {
    std::lock_guard held(mutex_);
    std::vector<std::string> released;
    for (auto it = locks_.begin(); it != locks_.end();) {
        if (it->second.handle == handle) {
            released.push_back(it->first);
            it = locks_.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

void VolumeLocks::ReleaseDevice(const std::string& device) {
    std::lock_guard held(mutex_);
    // Erases the device's entry whichever handle holds it, unlike Release, which leaves another
    // handle's lock in place.
    locks_.erase(device);
}

}  // namespace cvdrv

#pragma once
// A loop device over a disk file. The device is set to clear itself when its
// last user closes it, and this object keeps it open: if the host dies, the
// device goes away as soon as nothing is mounted from it.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace cv {

class LoopDevice {
public:
    LoopDevice() = default;
    LoopDevice(LoopDevice&& other) noexcept;
    LoopDevice& operator=(LoopDevice&& other) noexcept;
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice();  // Detach()

    // Binds a free loop device to `file` (read-only when asked).
    static std::error_code Attach(const std::filesystem::path& file, bool read_only, LoopDevice* device);

    // Clears the binding; while something still has the device open (a lazy
    // unmount), the kernel clears it when that ends.
    void Detach();

    bool Attached() const { return fd_ >= 0; }
    const std::filesystem::path& Path() const { return path_; }
    int Fd() const { return fd_; }

    // Drops the device's cached blocks, so a probe sees what the file holds.
    void DropCache() const;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Loop devices (as "/dev/loopN") whose backing file lies in `folder`.
std::vector<std::filesystem::path> LoopDevicesBackedFrom(const std::filesystem::path& folder);

// Clears the binding of a loop device found by LoopDevicesBackedFrom.
std::error_code DetachLoopDevice(const std::filesystem::path& device);

}  // namespace cv

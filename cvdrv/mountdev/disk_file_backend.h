#pragma once
// A disk device's exported file: reads and writes of the file become read and
// write requests to the device, answered when the driver completes them.
// Requests that are not sector-aligned are widened to whole sectors (a write
// then reads the sectors it only partly covers first).
#include <memory>

#include "platform/diskexport/disk_backend.h"
#include "platform/kernel/device.h"

namespace cvdrv {

class DiskFileBackend : public cv::DiskBackend {
public:
    explicit DiskFileBackend(std::shared_ptr<cv::kernel::Device> device) : device_(std::move(device)) {}

    void Read(uint64_t offset, uint32_t length, cv::DiskIoCompletion completion) override;
    void Write(uint64_t offset, std::span<const std::byte> data, cv::DiskIoCompletion completion) override;
    void Flush(cv::DiskIoCompletion completion) override;

private:
    const std::shared_ptr<cv::kernel::Device> device_;
};

cv::DiskIoStatus DiskIoStatusOf(cv::kernel::NTSTATUS status);

}  // namespace cvdrv

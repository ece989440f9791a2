#pragma once
// A disk device's exported file: reads and writes of the file become read and
// write requests to the device, answered when the driver completes them.
// Requests that are not sector-aligned are widened to whole sectors (a write
// then reads the sectors it only partly covers first). A flush of the file
// (fsync) is a flush request to the device, answered once the service has the
// image's data on stable storage. A discard or zeroing of the file is a
// zeroing request to the device (the service may answer that the caller
// writes the zeros itself). Every success moves the disk's road on.
#include <memory>

#include "cvdrv/mountdev/road_progress.h"
#include "platform/diskexport/disk_backend.h"
#include "platform/kernel/device.h"

namespace cvdrv {

class DiskFileBackend : public cv::DiskBackend {
public:
    // The device and the progress of its road; answers that come after the
    // backend is gone still find both.
    struct Road {
        std::shared_ptr<cv::kernel::Device> device;
        std::shared_ptr<RoadProgress> progress;
    };

    DiskFileBackend(std::shared_ptr<cv::kernel::Device> device, std::shared_ptr<RoadProgress> progress)
        : road_(std::make_shared<Road>(Road{std::move(device), std::move(progress)})) {}

    void Read(uint64_t offset, uint32_t length, cv::DiskIoCompletion completion) override;
    void Write(uint64_t offset, std::span<const std::byte> data, cv::DiskIoCompletion completion) override;
    void Flush(cv::DiskIoCompletion completion) override;
    void Zero(uint64_t offset, uint64_t length, cv::DiskIoCompletion completion) override;

private:
    const std::shared_ptr<const Road> road_;
};

cv::DiskIoStatus DiskIoStatusOf(cv::kernel::NTSTATUS status);

}  // namespace cvdrv

// The control worker: mounts, dismounts, header reads and the shutdown sweep
// run here, one at a time, in the order they were queued.
#include <algorithm>
#include <cstring>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

constexpr int64_t kWorkerWait100ns = 10 * 1000 * 1000 * 10;  // 10 s

Request* TakeNext(CvdrvControlQueue& queue) {
    std::lock_guard held(queue.lock);
    if (queue.requests.empty()) return nullptr;
    Request* request = queue.requests.front();
    queue.requests.pop_front();
    return request;
}

NTSTATUS ReadImageHeader(CVDRV_EXTENSION& control, Request& request) {
    uint64_t handle = 0;
    {
        std::lock_guard held(control.Mutex);
        Device** slot = SlotOfLetter(control, request.SystemBuffer()[0]);
        CVDRV_EXTENSION* disk = slot ? DiskExtensionOf(*slot) : nullptr;
        if (disk == nullptr) return STATUS_VOLUME_DISMOUNTED;
        handle = disk->CryptContext->ServiceHandle;
    }
    auto info = std::make_unique<KDISK_DISK_INFO>();
    if (KDisk_QueryInfo(handle, *info) != KDISK_SUCCESS) return STATUS_UNSUCCESSFUL;
    const uint32_t length = std::min(uint32_t{info->HeaderLength}, kMaxHeaderLength);
    if (request.OutputLength() < length) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(request.OutputBuffer(), info->Header, length);
    request.SetInformation(length);
    return STATUS_SUCCESS;
}

// Force-dismounts every occupied slot (system shutdown).
void DismountAll(Device& controlDevice) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    for (uint32_t letter = kFirstLetterCode; letter <= kLastLetterCode; ++letter) {
        bool occupied = false;
        {
            std::lock_guard held(control.Mutex);
            occupied = *SlotOfLetter(control, letter) != nullptr;
        }
        if (occupied) vdrUMount(nullptr, controlDevice, true, letter);
    }
}

void RunDeviceControl(Device& controlDevice, Request& request) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    request.SetInformation(0);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    switch (request.controlCode()) {
        case IOCTL_DISK_MOUNT_IMAGE:
            vdrMountImage(controlDevice, request);
            return;
        case IOCTL_DISK_MOUNT_VOLUME:
            vdrMountVolume(controlDevice, request);
            return;
        case IOCTL_DISK_UNMOUNT_FORCED:
        case IOCTL_DISK_UNMOUNT: {
            bool occupied = false;
            {
                std::lock_guard held(control.Mutex);
                occupied = DiskExtensionOf(*SlotOfLetter(control, request.SystemBuffer()[0])) != nullptr;
            }
            if (occupied) {
                vdrUMount(&request, controlDevice, request.controlCode() == IOCTL_DISK_UNMOUNT_FORCED, 0);
                return;
            }
            status = STATUS_SUCCESS;
            break;
        }
        case IOCTL_DISK_GET_IMAGE_HEADER:
            status = ReadImageHeader(control, request);
            break;
        default:
            break;
    }
    request.Complete(status, request.information());
}

void vdrControlWorkerThread(Device& controlDevice) {
    CvdrvControlQueue& queue = *controlDevice.ExtensionAs<CVDRV_EXTENSION>()->ControlQueue;
    for (;;) {
        if (queue.semaphore.Wait(Timeout::Relative100ns(kWorkerWait100ns)) != STATUS_SUCCESS) continue;
        {
            std::lock_guard held(queue.lock);
            if (queue.stop != 0) return;
        }
        while (Request* request = TakeNext(queue)) {
            if (request->major() == MajorFunction::DeviceControl) {
                RunDeviceControl(controlDevice, *request);
            } else if (request->major() == MajorFunction::Shutdown) {
                DismountAll(controlDevice);
                request->Complete(STATUS_SUCCESS, 0);
            } else {
                request->Complete(STATUS_INVALID_DEVICE_REQUEST, 0);
            }
        }
    }
}

}  // namespace

NTSTATUS vdrStartControlWorker(Device& controlDevice) {
    CvdrvControlQueue& queue = *controlDevice.ExtensionAs<CVDRV_EXTENSION>()->ControlQueue;
    queue.stop = 0;
    const NTSTATUS status =
        SystemThread::Create([&controlDevice] { vdrControlWorkerThread(controlDevice); }, queue.thread);
    if (!NT_SUCCESS(status)) queue.stop = 1;
    return status;
}

void vdrStopControlWorker(CVDRV_EXTENSION& control) {
    CvdrvControlQueue& queue = *control.ControlQueue;
    if (!queue.thread) return;
    {
        std::lock_guard held(queue.lock);
        queue.stop = 1;
    }
    queue.semaphore.Release(1);
    queue.thread->Wait();
    queue.thread.reset();
    // What was queued after the last wake-up ends here rather than never.
    while (Request* request = TakeNext(queue)) request->Complete(STATUS_CANCELLED, 0);
}

void vdrQueueControlRequest(CVDRV_EXTENSION& control, Request& request) {
    request.SetStatus(STATUS_PENDING);
    request.MarkPending();
    {
        std::lock_guard held(control.ControlQueue->lock);
        control.ControlQueue->requests.push_back(&request);
    }
    control.ControlQueue->semaphore.Release(1);
}

}  // namespace cvdrv

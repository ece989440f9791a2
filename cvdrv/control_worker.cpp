// The control worker: mounts and header reads run here, one at a time, in
// the order they were queued; dismounts, the release of a gone service's
// disks and the shutdown sweep run on the dismount worker, one at a time, so
// that a disk that does not answer holds up no mount.
#include <algorithm>
#include <cstring>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/requester_access.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// 10 × 1000 × 1000 × 10 = 100,000,000 units of 100 ns, i.e. 10 s. This only bounds each single
// wait, since AwaitWork retries after a timeout.
constexpr int64_t kWorkerWait100ns = 10 * 1000 * 1000 * 10;  // 10 s

// Requests that count against their user's share of the queue: root's and
// the driver's own never do.
bool Counted(const Requester& requester) { return requester.IsUserMode() && !requester.IsLocalSystem(); }

// A request of `requester` has left the queue and ended.
void Finished(CvdrvControlQueue& queue, const Requester& requester) {
    // Uncounted requests never raised perUser in vdrQueueControlRequest, so there is nothing to
    // lower.
    if (!Counted(requester)) return;
    std::lock_guard held(queue.lock);
    const auto found = queue.perUser.find(requester.uid);
    // Erasing at zero keeps perUser limited to users with requests outstanding; a uid with no
    // entry is left alone.
    if (found != queue.perUser.end() && --found->second == 0) queue.perUser.erase(found);
}

// Reads the header of the disk whose letter code is the first byte of the system buffer. Only the
// service handle is taken under Mutex, so the query runs unlocked. The copy is clamped to
// kMaxHeaderLength; an output buffer shorter than that clamped length fails with nothing copied.
NTSTATUS ReadImageHeader(CVDRV_EXTENSION& control, Request& request) {
    uint64_t handle = 0;
    {
        std::lock_guard held(control.Mutex);
        Device** slot = SlotOfLetter(control, request.SystemBuffer()[0]);
        CVDRV_EXTENSION* disk = slot ? DiskExtensionOf(*slot) : nullptr;
        if (disk == nullptr) return STATUS_VOLUME_DISMOUNTED;
        // The disk there now may not be the one asked about when it was queued.
        if (!RequesterOwnsDisk(request.requester(), *disk)) return STATUS_ACCESS_DENIED;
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
    // Covers all 64 codes, 67..130, folder slots included.
    for (uint32_t letter = kFirstLetterCode; letter <= kLastLetterCode; ++letter) {
        bool occupied = false;
        {
            std::lock_guard held(control.Mutex);
            // Mutex is held only for the check, never across a dismount.
            occupied = *SlotOfLetter(control, letter) != nullptr;
        }
        if (occupied) vdrUMount(nullptr, controlDevice, true, letter);
    }
}

// Force-dismounts the disks whose service's connection closed, those still
// on their slots and held by that service (a disk dismounted meanwhile may
// have left its slot to a new disk, which a new service holds).
void ReleaseOrphans(Device& controlDevice) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    CvdrvControlQueue& queue = *control.ControlQueue;
    std::vector<CvdrvControlQueue::Orphan> orphans;
    {
        std::lock_guard held(queue.lock);
        // The swap empties queue.orphans under its lock. Orphans added afterwards wait for the
        // next wake-up that vdrReleaseDisksOfService signals.
        orphans.swap(queue.orphans);
    }
    for (const CvdrvControlQueue::Orphan& orphan : orphans) {
        uint32_t letter = 0;
        {
            std::lock_guard held(control.Mutex);
            // The search stops at the first slot holding the disk. Codes start at 67, so a letter
            // of 0 means the disk is on no slot.
            for (uint32_t code = kFirstLetterCode; code <= kLastLetterCode && letter == 0; ++code) {
                if (*SlotOfLetter(control, code) == orphan.disk) letter = code;
            }
            CVDRV_EXTENSION* extension = letter != 0 ? DiskExtensionOf(orphan.disk) : nullptr;
            // Skips a disk that has left every slot or is now held by another connection; continue
            // leaves the locked scope first.
            if (extension == nullptr || extension->CryptContext->ServiceConnection != orphan.service) continue;
            extension->CryptContext->FoundDead = true;
            extension->CryptContext->ServiceGone = true;
        }
        // Folder slots have codes above 'Z' (90), so for example code 91 prints as '['.
        CVDRV_LOG("The service that held the disk on %c: is gone: the disk is released\n", char(letter));
        vdrUMount(nullptr, controlDevice, true, letter);
    }
}

// Shutdown and both unmount codes go to the dismount worker; everything else stays on the control
// worker.
bool IsDismountWork(const Request& request) {
    if (request.major() == MajorFunction::Shutdown) return true;
    return request.major() == MajorFunction::DeviceControl &&
           (request.controlCode() == IOCTL_DISK_UNMOUNT || request.controlCode() == IOCTL_DISK_UNMOUNT_FORCED);
}

void RunDeviceControl(Device& controlDevice, Request& request) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    // Starts the information at 0, so a failed request reports no bytes.
    request.SetInformation(0);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    switch (request.controlCode()) {
        // The mount handlers end the request themselves, hence return rather than break.
        case IOCTL_DISK_MOUNT_IMAGE: vdrMountImage(controlDevice, request); return;
        case IOCTL_DISK_MOUNT_VOLUME: vdrMountVolume(controlDevice, request); return;
        case IOCTL_DISK_GET_IMAGE_HEADER: status = ReadImageHeader(control, request); break;
        default: break;
    }
    request.Complete(status, request.information());
}

// A dismount or the shutdown sweep, on the dismount worker.
void RunDismountWork(Device& controlDevice, Request& request) {
    if (request.major() == MajorFunction::Shutdown) {
        DismountAll(controlDevice);
        request.Complete(STATUS_SUCCESS, 0);
        return;
    }
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    request.SetInformation(0);
    bool occupied = false;
    {
        std::lock_guard held(control.Mutex);
        // An empty slot at the requested letter succeeds with nothing to dismount.
        occupied = DiskExtensionOf(*SlotOfLetter(control, request.SystemBuffer()[0])) != nullptr;
    }
    if (!occupied) {
        request.Complete(STATUS_SUCCESS, 0);
        return;
    }
    // Unlike the sweeps, which pass nullptr and a letter, this passes the request and letter 0.
    // The dismount is forced only for IOCTL_DISK_UNMOUNT_FORCED.
    vdrUMount(&request, controlDevice, request.controlCode() == IOCTL_DISK_UNMOUNT_FORCED, 0);
}

// Waits for the next wake-up of `semaphore`; false once the queue stops.
bool AwaitWork(CvdrvControlQueue& queue, Semaphore& semaphore) {
    // A timeout just loops; only a successful wait moves on to read stop.
    while (semaphore.Wait(Timeout::Relative100ns(kWorkerWait100ns)) != STATUS_SUCCESS) {
    }
    std::lock_guard held(queue.lock);
    // stop is written under this same lock by vdrStopControlWorker.
    return queue.stop == 0;
}

Request* NextDismount(CvdrvControlQueue& queue) {
    std::lock_guard held(queue.lock);
    if (queue.dismounts.empty()) return nullptr;
    Request* request = queue.dismounts.front();
    queue.dismounts.pop_front();
    return request;
}

void vdrControlWorkerThread(Device& controlDevice) {
    CvdrvControlQueue& queue = *controlDevice.ExtensionAs<CVDRV_EXTENSION>()->ControlQueue;
    while (AwaitWork(queue, queue.semaphore)) {
        // Drains every queued request per wake-up, so later wake-ups may find the queue empty.
        while (Request* request = queue.cancelSafe->RemoveNextIrp()) {
            if (IsDismountWork(*request)) {
                // Counted against its user until the dismount worker ends it.
                {
                    std::lock_guard held(queue.lock);
                    // Handed on under queue.lock, with one dismountSemaphore release per request.
                    queue.dismounts.push_back(request);
                }
                queue.dismountSemaphore.Release(1);
                continue;
            }
            // Kept: the request may be gone once completed.
            const Requester requester = request->requester();
            if (request->major() == MajorFunction::DeviceControl) {
                RunDeviceControl(controlDevice, *request);
            } else {
                request->Complete(STATUS_INVALID_DEVICE_REQUEST, 0);
            }
            // Lowers the user's count only after the request has run.
            Finished(queue, requester);
        }
    }
}

void vdrDismountWorkerThread(Device& controlDevice) {
    CvdrvControlQueue& queue = *controlDevice.ExtensionAs<CVDRV_EXTENSION>()->ControlQueue;
    while (AwaitWork(queue, queue.dismountSemaphore)) {
        // Orphans go first at each wake-up, ahead of queued dismounts.
        ReleaseOrphans(controlDevice);
        while (Request* request = NextDismount(queue)) {
            const Requester requester = request->requester();
            RunDismountWork(controlDevice, *request);
            Finished(queue, requester);
        }
    }
}

// Ends a request the workers will not run.
void Cancel(CvdrvControlQueue& queue, Request& request) {
    // Serves both as the cancel-safe queue's cancel routine and as the stop path's drain.
    const Requester requester = request.requester();
    request.Complete(STATUS_CANCELLED, 0);
    Finished(queue, requester);
}

}  // namespace

CvdrvControlQueue::CvdrvControlQueue() {
    // The queue's lock and unlock routines take queue.lock, so the cancel-safe list, perUser,
    // dismounts and orphans share one lock.
    cancelSafe = std::make_unique<CancelSafeQueue>(CancelSafeQueue::Routines{
        [this](Request& request) { requests.push_back(&request); },
        [this](Request& request) { requests.remove(&request); },
        [this](Request* after, const void*) -> Request* {
            auto next = requests.begin();
            // Returns the request after `after`, or the first one: with [A, B, C], after B gives C
            // and after C gives nullptr.
            if (after != nullptr) next = std::next(std::find(requests.begin(), requests.end(), after));
            return next == requests.end() ? nullptr : *next;
        },
        [this] { lock.lock(); }, [this] { lock.unlock(); }, [this](Request& request) { Cancel(*this, request); }});
}

NTSTATUS vdrStartControlWorker(Device& controlDevice) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    CvdrvControlQueue& queue = *control.ControlQueue;
    // Cleared before the threads start, so a restart does not end at the first wake-up.
    queue.stop = 0;
    NTSTATUS status =
        SystemThread::Create([&controlDevice] { vdrDismountWorkerThread(controlDevice); }, queue.dismountThread);
    if (NT_SUCCESS(status)) {
        status = SystemThread::Create([&controlDevice] { vdrControlWorkerThread(controlDevice); }, queue.thread);
    }
    if (!NT_SUCCESS(status)) vdrStopControlWorker(control);
    return status;
}

void vdrStopControlWorker(CVDRV_EXTENSION& control) {
    CvdrvControlQueue& queue = *control.ControlQueue;
    {
        std::lock_guard held(queue.lock);
        queue.stop = 1;
    }
    // The control worker first: it hands dismounts on.
    for (auto* worker : {&queue.thread, &queue.dismountThread}) {
        // Skips a worker whose thread was never created.
        if (!*worker) continue;
        (worker == &queue.thread ? queue.semaphore : queue.dismountSemaphore).Release(1);
        (*worker)->Wait();
        worker->reset();
    }
    // What was queued after the last wake-up ends here rather than never.
    while (Request* request = queue.cancelSafe->RemoveNextIrp()) Cancel(queue, *request);
    while (Request* request = NextDismount(queue)) Cancel(queue, *request);
}

// Collects under Mutex every disk whose ServiceConnection equals `service`, then queues them as
// orphans. Cleanup therefore returns without waiting for any dismount.
void vdrReleaseDisksOfService(Device& controlDevice, const void* service) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    if (!control.ControlQueue || !control.SlotTable) return;
    std::vector<CvdrvControlQueue::Orphan> orphans;
    {
        std::lock_guard held(control.Mutex);
        for (uint32_t code = kFirstLetterCode; code <= kLastLetterCode; ++code) {
            Device* disk = *SlotOfLetter(control, code);
            const CVDRV_EXTENSION* extension = DiskExtensionOf(disk);
            if (extension != nullptr && extension->CryptContext->ServiceConnection == service)
                orphans.push_back({disk, service});
        }
    }
    if (orphans.empty()) return;
    CVDRV_LOG("The mount service's connection closed with %u disks mounted: their keys are gone, they are released\n",
              static_cast<uint32_t>(orphans.size()));
    CvdrvControlQueue& queue = *control.ControlQueue;
    {
        std::lock_guard held(queue.lock);
        queue.orphans.insert(queue.orphans.end(), orphans.begin(), orphans.end());
    }
    queue.dismountSemaphore.Release(1);
}

NTSTATUS vdrQueueControlRequest(CVDRV_EXTENSION& control, Request& request) {
    CvdrvControlQueue& queue = *control.ControlQueue;
    // Only counted requests face the per-user limit.
    if (Counted(request.requester())) {
        std::lock_guard held(queue.lock);
        const uint32_t uid = request.requester().uid;
        const auto found = queue.perUser.find(uid);
        // Once a uid has kControlRequestsPerUser requests outstanding, the next one is refused,
        // neither counted nor queued.
        if (found != queue.perUser.end() && found->second >= CvdrvControlQueue::kControlRequestsPerUser) {
            CVDRV_LOG("Control request 0x%08X of uid %u refused: %u of theirs are queued\n", request.controlCode(), uid,
                      found->second);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ++queue.perUser[uid];
    }
    // Marked pending before insertion, since once it is in the queue a worker or the cancel
    // routine may complete it.
    request.SetStatus(STATUS_PENDING);
    queue.cancelSafe->InsertIrp(request);
    // One release per queued request.
    queue.semaphore.Release(1);
    return STATUS_PENDING;
}

}  // namespace cvdrv

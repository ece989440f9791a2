/*
 * Runs a thread that waits on a named event and, on each signal or detected outside change, lists
 * the mounted disks and emits them. Start and Stop own the thread, and the destructor stops it, so
 * it never outlives the object.
 */
#include "cvhub/panel/mounted_disks_updater.h"

#include <chrono>

#include "client/drives/drive_status.h"
#include "platform/sync/named_objects.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr uint32_t kWaitMs = 1000;

}  // namespace

MountedDisksUpdater::MountedDisksUpdater(std::shared_ptr<sync::NamedEvent> event, Query query,
                                         OutsideChange outsideChange)
    : event_(std::move(event)), query_(std::move(query)), outsideChange_(std::move(outsideChange)) {}

MountedDisksUpdater::~MountedDisksUpdater() { Stop(); }

void MountedDisksUpdater::Start() {
    // A second Start while running, or a missing event, does nothing.
    if (thread_.joinable() || !event_) return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void MountedDisksUpdater::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    // Setting the event wakes the waiting thread at once instead of after up to a second.
    event_->Set();
    thread_.join();
}

void MountedDisksUpdater::Run() {
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "Hi! I'm user interface mounted volumes update thread\n");
    while (true) {
        const uint32_t waited = event_->Wait(kWaitMs);
        // The flag is checked right after waking, so Stop's Set never starts a query.
        if (stop_) return;
        // A wait that fails at once must not spin.
        if (waited == sync::kWaitFailed) std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
        // Asked after every wait, so that a change seen with the event is not seen again.
        const bool outside = outsideChange_ && outsideChange_();
        // A timeout with no outside change skips the round.
        if (waited != sync::kWaitObject0 && !outside) continue;
        std::vector<PanelDisk> disks;
        try {
            disks = query_();
        } catch (const volume::DriveError& error) {
            CV_LOG(log, "GetMountedImages returns err %u\n", unsigned(error.status));
            // The event is reset on failure too, so the next round waits instead of retrying at
            // once.
            event_->Reset();
            continue;
        }
        event_->Reset();
        // The list is moved into the signal; the header states that this signal reaches the panel
        // queued.
        emit Updated(std::move(disks));
    }
}

}  // namespace cv::hub

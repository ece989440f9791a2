/*
 * CTimeout runs a worker thread that reads the mount map and the idle source once a poll, feeds
 * both to an IdlePeriod and dismounts all disks by force when it answers kDismount. Start always
 * stops a previous worker first. The source is made on the thread that calls Start and is dropped
 * in Stop only after the worker is joined. Failures are handed to postError, so the worker does
 * not wait on a box.
 */
#include "cvhub/idle/idle_timeout.h"

#include <system_error>

#include "cvhub/common/posted_box.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/startup/startup_steps.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

constexpr uint32_t kPollMs = 1000;

}  // namespace

CTimeout::CTimeout(TimeoutServices services) : services_(std::move(services)) {}

CTimeout::~CTimeout() { Stop(); }

void CTimeout::Start() {
    Stop();
    // With the option at 0, no source is made and no thread starts.
    if (services_.minutes() == 0) {
        CV_LOG(Log(), "No timeout\n");
        return;
    }
    source_ = services_.makeSource();
    // Without a source the worker still runs, but it only pauses and never dismounts.
    if (!source_) CV_LOG(Log(), "Idle time of the user: not available; no dismount by inactivity\n");
    // Stop at the top of Start left the signal set; without clearing it, the new worker would end
    // on its first check.
    stop_.Clear();
    CV_LOG(Log(), "Starting timeout thread\n");
    try {
        worker_ = std::thread([this] { TimeoutThread(); });
    } catch (const std::system_error&) {
        CV_LOG(Log(), "CreateThread failed()\n");
        volume::ShowErrorMessage(ProgramText("STR_TIMEOUT_FAILEDTHREAD"));
    }
}

void CTimeout::Stop() {
    stop_.Set();
    if (worker_.joinable()) worker_.join();
    source_.reset();
}

void CTimeout::TimeoutThread() {
    const uint32_t minutes = services_.minutes();
    if (minutes == 0) {
        CV_LOG(Log(), "No timeout()\n");
        return;
    }
    IdlePeriod period(minutes);
    while (!stop_.IsSet()) {
        if (source_) {
            uint64_t map = 0;
            // A map that cannot be read counts as no disks, so no mount can start a period.
            if (!services_.drives->GetMountMap(map)) map = 0;
            const std::optional<uint32_t> idle = source_->IdleMilliseconds();
            if (period.Poll(services_.clock->Tick(), idle, map) == IdlePeriod::Step::kDismount) DismountAll(period);
        }
        services_.clock->Pause(kPollMs, stop_);
    }
    CV_LOG(Log(), "break due to exit or wrk\n");
}

void CTimeout::DismountAll(IdlePeriod& period) {
    CV_LOG(Log(), "time has come\n");
    CV_LOG(Log(), "Unmount all drives by user inactivity timeout\n");
    CV_LOG(UserLogger(), "Are to unmount all drives by user inactivity timeout\n");
    const int status = services_.drives->UnmountAll(false);
    // Dismounted is true only for the first failure of a period, so a retry a minute later posts
    // no second box.
    if (period.Dismounted(services_.clock->Tick(), status)) {
        services_.postError(ProgramText("STR_TIMEOUT_FAILED"));
    }
    if (status == 0) SignalMountStateChanged();
}

}  // namespace cv::hub

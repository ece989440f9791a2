#pragma once
// CTimeout: dismounts every disk by force when the user has not touched
// keyboard or mouse for the minutes of the "Timeout" option (0: off). The
// main window starts it at start-up, the options page again when the option
// changes. Its worker polls once a second; a failure box is posted to the
// GUI thread without waiting for it, so Stop always returns within a poll.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/idle/idle_period.h"
#include "cvhub/idle/last_input_source.h"

namespace cv::hub {

struct TimeoutServices {
    std::shared_ptr<VirtualDriveOperations> drives;
    std::function<uint32_t()> minutes;  // the "Timeout" option
    // The user's input as this session tells it (null: not available);
    // called on the thread that calls Start.
    std::function<std::unique_ptr<LastInputSource>()> makeSource;
    IdleClock* clock = nullptr;
    // Shows an error box (product caption) later on the GUI thread.
    std::function<void(const std::string& text)> postError;
};

class CTimeout {
public:
    explicit CTimeout(TimeoutServices services);
    ~CTimeout();
    CTimeout(const CTimeout&) = delete;
    CTimeout& operator=(const CTimeout&) = delete;

    // Ends a running worker, then starts one when the option is not 0.
    void Start();
    // Ends the worker; returns within one poll.
    void Stop();

private:
    void TimeoutThread();
    void DismountAll(IdlePeriod& period);

    TimeoutServices services_;
    std::unique_ptr<LastInputSource> source_;
    StopSignal stop_;
    std::thread worker_;
};

}  // namespace cv::hub

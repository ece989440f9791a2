#pragma once
// The control panel's update thread: it waits up to a second at a time on
// the mount-state event; when the event is set, or after each wait when the
// disks changed outside this program (another program's mount, the command
// line's dismount), it lists the mounted disks, resets the event and hands
// the list, by value, to the panel through a queued signal. Stop sets a flag
// and the event and joins the thread.
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "cvhub/panel/disk_tree.h"

namespace cv::sync {
class NamedEvent;
}

namespace cv::hub {

class MountedDisksUpdater : public QObject {
    Q_OBJECT

public:
    // The mounted disks; may throw the facade's DriveError, whose status is
    // logged and skips that round.
    using Query = std::function<std::vector<PanelDisk>()>;

    // Whether the disks may have changed since it was last asked (the table
    // of mounts); called on the thread only. Empty: only the event counts.
    using OutsideChange = std::function<bool()>;

    MountedDisksUpdater(std::shared_ptr<sync::NamedEvent> event, Query query, OutsideChange outsideChange = {});
    ~MountedDisksUpdater() override;

    // Starts the thread unless it runs.
    void Start();
    void Stop();
    bool running() const { return thread_.joinable(); }

signals:
    void Updated(std::vector<cv::hub::PanelDisk> disks);

private:
    void Run();

    std::shared_ptr<sync::NamedEvent> event_;
    Query query_;
    OutsideChange outsideChange_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace cv::hub

#pragma once
// A tray host (trayer) on a test's own X display, docked at the top right,
// where the management program shows its icon; found with xdotool. The
// host is stopped by its pid when the object goes.
#include <sys/types.h>

#include <string>

namespace cv::system_test {

class TrayHost {
public:
    // Starts the host on `display` (":N") and waits (bounded) until it
    // holds the display's tray.
    explicit TrayHost(const std::string& display);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // What this machine lacks for the tray, or why it did not come up
    // (empty: it holds the tray).
    const std::string& missing() const { return missing_; }

    // Waits (bounded) for an icon of cvhub docked in the tray, of the
    // process `owner` when it is not 0; its centre, false when none came.
    bool FindIcon(int& x, int& y, pid_t owner = 0) const;

private:
    bool HoldsTray() const;

    std::string display_;
    std::string missing_;
    pid_t pid_ = -1;
};

}  // namespace cv::system_test

#pragma once
// The main window's two watchers, each on a thread of its own: the
// program's own executable (CCheckerMainEXE: once it is gone, "LostEXE.ils"
// runs and the program quits as if closed) and the image files of this
// user's mounted disks (CDismountUnavailableImages: the user is told of each
// image that is gone; where the machine asks for it the disk is dismounted,
// "LostImage.ils" runs and the control panel shows). Both learn
// of changes from the file system (inotify, on the files' folders, so the
// writes to a mounted image cost nothing) and confirm each by a probe.
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace cv::hub {

class VirtualDriveOperations;

// A worker object on its own thread with an event loop.
class WatcherThread {
public:
    WatcherThread() = default;
    ~WatcherThread();
    WatcherThread(const WatcherThread&) = delete;
    WatcherThread& operator=(const WatcherThread&) = delete;

    // Moves the worker to a new thread and runs begin there; false when
    // the thread cannot be started.
    bool Start(std::unique_ptr<QObject> worker, std::function<void()> begin);
    // Deletes the worker on its thread (so it sees its end), ends the loop
    // and waits for the thread.
    void Stop();
    bool running() const { return thread_ != nullptr; }

private:
    std::unique_ptr<QThread> thread_;
    QObject* worker_ = nullptr;
};

class CCheckerMainEXE {
public:
    // onLost runs on the watcher's thread once the script has run (the
    // program posts its close from there).
    CCheckerMainEXE(std::filesystem::path executable, std::filesystem::path programFolder,
                    std::function<void()> onLost);
    void Start();
    void Stop();

private:
    std::filesystem::path executable_;
    std::filesystem::path folder_;
    std::function<void()> onLost_;
    WatcherThread thread_;
};

// The image of a mounted disk is gone (deleted or moved away); `dismounted`
// when the watcher dismounted its disk.
using LostImageHandler = std::function<void(const std::string& imagePath, bool dismounted)>;

class CDismountUnavailableImages {
public:
    // With `dismount`, a disk whose image is gone is dismounted; without, it
    // stays (the mount service fails its writes). onLost runs on the
    // watcher's thread once for each image found gone.
    CDismountUnavailableImages(std::shared_ptr<VirtualDriveOperations> drives, std::filesystem::path programFolder,
                               bool dismount, LostImageHandler onLost);
    void Start();
    void Stop();

private:
    std::shared_ptr<VirtualDriveOperations> drives_;
    std::filesystem::path folder_;
    bool dismount_;
    LostImageHandler onLost_;
    WatcherThread thread_;
};

}  // namespace cv::hub

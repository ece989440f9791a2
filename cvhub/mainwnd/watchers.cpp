/*
 * Runs two file-system watchers, each as a QObject worker on the event-loop thread of its own
 * WatcherThread. StartWatcher hands a worker to WatcherThread::Start, which moves it to a fresh
 * QThread and queues its Begin there, so its watcher and timer are created on that thread. Folder
 * changes, and for images a one-second timer, lead to a ProbeFile check. A confirmed loss runs a
 * script and calls the owner's handler, still on the worker's thread. Stop deletes the worker on
 * its thread before quitting and joining the thread.
 */
#include "cvhub/mainwnd/watchers.h"

#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <set>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mainwnd/image_watch_policy.h"
#include "cvhub/startup/file_probe.h"
#include "script/runner.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// Keeps only the low 32 bits of the address to fit the log's %08X, so two objects may log the same
// value.
unsigned ShortAddress(const void* object) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object) & 0xFFFFFFFFu);
}

QString Folder(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).parent_path().string());
}

class ExecutableWorker : public QObject {
public:
    ExecutableWorker(std::filesystem::path executable, std::filesystem::path programFolder,
                     std::function<void()> onLost)
        : executable_(std::move(executable)), folder_(std::move(programFolder)), onLost_(std::move(onLost)) {}

    ~ExecutableWorker() override { CV_LOG(Log(), "CCheckerMainEXE::ThreadProc is going to terminate\n"); }

    void Begin() {
        CV_LOG(Log(), "CCheckerMainEXE::ThreadProc started, object=0x%08X, moduleName=%s\n", ShortAddress(this),
               executable_.c_str());
        // Compiled now: once the executable is gone, the program's files may be too.
        script_ = std::make_unique<CILCRunner>((folder_ / "LostEXE.ils").c_str(), &Log());
        // Created inside Begin, so it belongs to the worker's thread; as the worker's child it is
        // deleted with it.
        watcher_ = new QFileSystemWatcher(this);
        // The folder, not the file, is watched: removing or renaming the executable changes its
        // directory and fires directoryChanged.
        watcher_->addPath(QString::fromStdString(executable_.parent_path().string()));
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Check(); });
        Check();  // gone before its folder was watched
    }

private:
    void Check() {
        try {
            // Any result other than kGone leaves the watch in place for the next change.
            if (ProbeFile(executable_) != ProbeResult::kGone) return;
            CV_LOG(Log(), "CCheckerMainEXE::ThreadProc failed to open %s, error=%d\n", executable_.c_str(), 2);
            // Dropping every watched folder first keeps later changes from running the script and
            // onLost_ a second time.
            watcher_->removePaths(watcher_->directories());
            CV_LOG(Log(), "CCheckerMainEXE: about to run LostEXE.ils\n");
            script_->Run();
            CV_LOG(Log(), "CCheckerMainEXE: after run LostEXE.ils\n");
            onLost_();
        } catch (const std::exception&) {
            CV_LOG(Log(), "CCheckerMainEXE::ThreadProc caught exception\n");
        }
    }

    std::filesystem::path executable_;
    std::filesystem::path folder_;
    std::function<void()> onLost_;
    std::unique_ptr<CILCRunner> script_;
    QFileSystemWatcher* watcher_ = nullptr;
};

class ImageWorker : public QObject {
public:
    ImageWorker(std::shared_ptr<VirtualDriveOperations> drives, std::filesystem::path programFolder, bool dismount,
                LostImageHandler onLost)
        : drives_(std::move(drives)),
          folder_(std::move(programFolder)),
          dismount_(dismount),
          onLost_(std::move(onLost)) {}

    ~ImageWorker() override { CV_LOG(Log(), "CDismountUnavailableImages::ThreadProc is going to terminate\n"); }

    void Begin() {
        CV_LOG(Log(), "CDismountUnavailableImages::ThreadProc started, object=0x%08X\n", ShortAddress(this));
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
                [this](const QString& folder) { ProbeFolder(folder); });
        auto* refresh = new QTimer(this);
        connect(refresh, &QTimer::timeout, this, [this] { Refresh(); });
        // The refresh every 1000 ms picks up disks mounted or dismounted since, which folder
        // watches alone cannot see.
        refresh->start(1000);
        Refresh();
    }

private:
    // Learns which disks are mounted and watches their folders. A disk seen
    // for the first time is probed at once (its image may have gone before
    // its folder was watched), and every suspicion gets its confirming probe.
    void Refresh() {
        // The last list is kept so that new disks can be told apart below; mounted_ is rebuilt
        // from the driver.
        std::vector<MountedImage> previous = std::move(mounted_);
        mounted_.clear();
        for (MountedImage& image : drives_->GetMountedImages()) {
            if (IsWatchableImage(image.imagePath)) mounted_.push_back(std::move(image));
        }
        policy_.Update(mounted_);
        // Entries whose slot and path are no longer mounted are dropped, so a disk mounted again
        // from the same image is reported again if that image goes.
        std::erase_if(told_, [this](const auto& told) {
            return std::none_of(mounted_.begin(), mounted_.end(), [&](const MountedImage& image) {
                return image.slot == told.first && image.imagePath == told.second;
            });
        });
        std::set<QString> folders;
        for (const MountedImage& image : mounted_) folders.insert(Folder(image.imagePath));
        // Watches on folders that no longer hold a mounted image are removed, then missing ones
        // are added; a folder already watched is not added twice.
        for (const QString& watched : watcher_->directories()) {
            if (folders.count(watched) == 0) watcher_->removePath(watched);
        }
        for (const QString& folder : folders) {
            if (!watcher_->directories().contains(folder)) watcher_->addPath(folder);
        }
        for (const MountedImage& image : mounted_) {
            const bool known = std::any_of(previous.begin(), previous.end(), [&](const MountedImage& old) {
                return old.slot == image.slot && old.imagePath == image.imagePath;
            });
            // Example: slot 3 newly mounting /a/x.img is probed at once; on later refreshes it is
            // probed only while policy_ marks slot 3 as suspect.
            if (!known || policy_.IsSuspect(image.slot)) Probe(image);
        }
    }

    // directoryChanged names only the folder, so every mounted image in it is probed.
    void ProbeFolder(const QString& folder) {
        for (const MountedImage& image : mounted_) {
            if (Folder(image.imagePath) == folder) Probe(image);
        }
    }

    void Probe(const MountedImage& image) {
        // policy_ weighs the probe's result and time; until it confirms a loss, nothing is done.
        if (!policy_.OnProbe(image, ProbeFile(image.imagePath), ImageWatchPolicy::Clock::now())) return;
        const char* path = image.imagePath.c_str();
        if (!dismount_) {
            // The disk stays: its owner is told once while it is mounted.
            if (!told_.emplace(image.slot, image.imagePath).second) return;
            CV_LOG(Log(), "CDismountUnavailableImages::ThreadProc: the image %s is gone, its disk stays mounted\n",
                   path);
            onLost_(image.imagePath, false);
            return;
        }
        CV_LOG(Log(), "CDismountUnavailableImages::ThreadProc failed to open %s, error=%d\n", path, 2);
        CV_LOG(Log(), "CDismountUnavailableImages::ThreadProc dismounting %s\n", path);
        // Softly first: a disk still in use is forced only when refused.
        int result = drives_->Unmount(image.slot, true);
        // Only kDriveInUse leads to the second call; any other result is kept as it is.
        if (result == volume::kDriveInUse) result = drives_->Unmount(image.slot, false);
        // The script and the handler run after the unmount whatever its result, which reaches only
        // the log.
        CILCRunner script((folder_ / "LostImage.ils").c_str(), &Log());
        script.Run();
        CV_LOG(Log(), "CDismountUnavailableImages::ThreadProc: Unmount returned %d\n", result);
        onLost_(image.imagePath, true);
    }

    std::shared_ptr<VirtualDriveOperations> drives_;
    std::filesystem::path folder_;
    bool dismount_;
    LostImageHandler onLost_;
    ImageWatchPolicy policy_;
    std::vector<MountedImage> mounted_;
    std::set<std::pair<int, std::string>> told_;  // gone images whose disks stay, by slot
    QFileSystemWatcher* watcher_ = nullptr;
};

template <typename Worker>
void StartWatcher(const char* name, WatcherThread& thread, std::unique_ptr<Worker> worker) {
    CV_LOG(Log(), "%s::Start\n", name);
    Worker* raw = worker.get();
    // raw is captured because ownership of the worker moves into Start; the pointer stays valid
    // while the WatcherThread holds the worker.
    if (thread.Start(std::move(worker), [raw] { raw->Begin(); })) {
        CV_LOG(Log(), "%s::Start: thread successfully started\n", name);
    } else {
        CV_LOG(Log(), "%s::Start failed to create thread, error=%d\n", name, 0);
    }
}

}  // namespace

WatcherThread::~WatcherThread() { Stop(); }

bool WatcherThread::Start(std::unique_ptr<QObject> worker, std::function<void()> begin) {
    // A second Start while running returns true, and the new worker is deleted with its unique_ptr
    // on return.
    if (thread_ != nullptr) return true;
    auto thread = std::make_unique<QThread>();
    thread->start();
    if (!thread->isRunning()) return false;
    worker_ = worker.release();
    worker_->moveToThread(thread.get());
    // The call is queued, so begin runs on the new thread once its loop takes it, not in the
    // caller.
    QMetaObject::invokeMethod(worker_, std::move(begin), Qt::QueuedConnection);
    thread_ = std::move(thread);
    return true;
}

void WatcherThread::Stop() {
    if (thread_ == nullptr) return;
    // The worker only ever posts to other threads: waiting for it cannot deadlock.
    QObject* worker = worker_;
    // The caller waits until the worker, with its child watcher and timer, is deleted on its own
    // thread, where its Qt objects live.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    worker_ = nullptr;
    // The loop is quit only after the worker is gone; reset then deletes the finished QThread.
    thread_->quit();
    thread_->wait();
    thread_.reset();
}

CCheckerMainEXE::CCheckerMainEXE(std::filesystem::path executable, std::filesystem::path programFolder,
                                 std::function<void()> onLost)
    : executable_(std::move(executable)), folder_(std::move(programFolder)), onLost_(std::move(onLost)) {}

void CCheckerMainEXE::Start() {
    // Each Start builds a fresh worker from copies of the stored paths and handler, so a stopped
    // watcher can be started again.
    StartWatcher("CCheckerMainEXE", thread_, std::make_unique<ExecutableWorker>(executable_, folder_, onLost_));
}

void CCheckerMainEXE::Stop() { thread_.Stop(); }

CDismountUnavailableImages::CDismountUnavailableImages(std::shared_ptr<VirtualDriveOperations> drives,
                                                       std::filesystem::path programFolder, bool dismount,
                                                       LostImageHandler onLost)
    : drives_(std::move(drives)), folder_(std::move(programFolder)), dismount_(dismount), onLost_(std::move(onLost)) {}

void CDismountUnavailableImages::Start() {
    StartWatcher("CDismountUnavailableImages", thread_,
                 std::make_unique<ImageWorker>(drives_, folder_, dismount_, onLost_));
}

void CDismountUnavailableImages::Stop() { thread_.Stop(); }

}  // namespace cv::hub

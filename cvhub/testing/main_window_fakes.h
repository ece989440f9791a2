/*
 * FakeDrives keeps a slot-indexed array of mount point names, where an empty name means free, plus
 * a map of images for mounted slots, all guarded by one mutex. Tests mount with Mount, mark slots
 * in inUse to make soft unmounts refuse, and read the recorded calls through Calls().
 * FakeOperations, FakeHotKeys and FakeHost record into plain vectors and maps without locking.
 * FakeHost holds posted work until the test runs it with RunPosted.
 */
#pragma once
// Stand-ins for what the main window works with: the drive facade, the
// program's other features, the hot keys and the window side. Each records
// what it was asked and answers as the test set it up.
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mainwnd/hot_key_registrar.h"
#include "cvhub/mainwnd/main_window_actions.h"
#include "cvhub/startup/program_operations.h"

namespace cv::hub::testing {

// GetMountedImages and the unmount methods use images for which slots hold a disk, while the mask
// and map methods go by non-empty names.
class FakeDrives : public VirtualDriveOperations {
public:
    // Mounts a disk on a slot ("K:" for letter slots, a folder otherwise).
    void Mount(int slot, const std::string& mountPoint, const std::string& image = "/home/ann/a.grd") {
        std::lock_guard lock(mutex);
        names[slot] = mountPoint;
        images[slot] = image;
    }
    int Unmount(int slot, bool soft) override {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(soft ? "soft " : "force ") + std::to_string(slot));
        // A soft unmount of a slot with any inUse entry, even one set to false, returns
        // kDriveInUse and keeps the disk; a forced unmount ignores inUse.
        if (soft && inUse.count(slot) != 0) return volume::kDriveInUse;
        names[slot].clear();
        images.erase(slot);
        return volume::kDriveOk;
    }
    int UnmountMountPoint(const std::string& mountPoint, bool soft) override {
        // Takes no lock itself because Unmount does, and std::mutex is not recursive. The first
        // slot with that name is unmounted; no match records no call.
        for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
            if (names[slot] == mountPoint) return Unmount(slot, soft);
        }
        return volume::kDriveFolderNotMounted;
    }
    int UnmountAll(bool soft) override {
        std::lock_guard lock(mutex);
        calls.push_back(soft ? "all soft" : "all force");
        int result = volume::kDriveOk;
        for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
            if (names[slot].empty()) continue;
            // Soft mode skips in-use slots but still unmounts the rest, then reports kDriveInUse
            // once for the whole call.
            if (soft && inUse.count(slot) != 0) {
                result = volume::kDriveInUse;
                continue;
            }
            names[slot].clear();
            images.erase(slot);
        }
        return result;
    }
    bool UnmountWithQuestion(int slot, bool mode) override {
        std::lock_guard lock(mutex);
        calls.push_back("question " + std::to_string(slot) + (mode ? " normal" : " exit"));
        // With questionAnswer false nothing changes; kAllSlots clears every slot.
        if (!questionAnswer) return false;
        for (int s = 0; s < volume::kDriverSlots; ++s) {
            if (slot == volume::kAllSlots || s == slot) {
                names[s].clear();
                images.erase(s);
            }
        }
        return true;
    }
    bool UnmountMountPointWithQuestion(const std::string& mountPoint, bool mode) override {
        std::lock_guard lock(mutex);
        calls.push_back("question " + mountPoint + (mode ? " normal" : " exit"));
        // Records the question and answers it, without unmounting anything.
        return questionAnswer;
    }
    std::vector<MountedImage> GetMountedImages() override {
        std::lock_guard lock(mutex);
        std::vector<MountedImage> mounted;
        for (const auto& [slot, image] : images) mounted.push_back({slot, image, names[slot]});
        return mounted;
    }
    uint32_t GetMountedDrivesMask() override {
        std::lock_guard lock(mutex);
        uint32_t mask = 0;
        for (int slot = 0; slot < volume::kLetterSlots; ++slot) {
            // Letter slot n sets bit n+2, so slot 0 gives 0x4; only the first kLetterSlots slots
            // count.
            if (!names[slot].empty()) mask |= 1u << (slot + 2);
        }
        return mask;
    }
    std::array<std::string, volume::kDriverSlots> GetMountPointNames() override {
        std::lock_guard lock(mutex);
        return names;
    }
    bool GetMountMap(uint64_t& map) override {
        std::lock_guard lock(mutex);
        // The map is filled even when mapReadable is false. For example, othersMap 0x8 with slot 0
        // named gives 0x9.
        map = othersMap;
        for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
            if (!names[slot].empty()) map |= uint64_t{1} << slot;
        }
        return mapReadable;
    }
    void NotifyShellDriveAdd(const std::string&) override {}
    void WaitShellUpdates() override {}

    // Returns a copy taken under the lock.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::array<std::string, volume::kDriverSlots> names;
    std::map<int, std::string> images;
    // Slots whose soft unmounts are refused.
    std::map<int, bool> inUse;
    std::vector<std::string> calls;
    // The answer every unmount question receives.
    bool questionAnswer = true;
    bool mapReadable = true;
    uint64_t othersMap = 0;  // other users' disks: in the driver's map, not named to this user
};

// Each request is recorded as a short text, such as "mount " followed by the command line.
class FakeOperations : public ProgramOperations {
public:
    void ProcessCommandLine(const std::string& text) override { asked.push_back("mount " + text); }
    void RunCreateWizard(const std::string& folder) override { asked.push_back("create " + folder); }
    bool CanShowMountDialog() const override { return canMount; }
    void ShowMountDialog() override { asked.push_back("mount dialog"); }
    void MountPermanent() override { asked.push_back("permanent"); }
    void RunFirstTimeWizard() override { asked.push_back("first-time wizard"); }
    void RunRecryptDialog() override { asked.push_back("recrypt dialog"); }
    void StartIdleTimeout() override { asked.push_back("idle timeout"); }
    void ArmTokenWatcher() override { asked.push_back("token watcher"); }
    bool TokenConnected() const override { return tokenConnected; }

    std::vector<std::string> asked;
    bool canMount = true;
    bool tokenConnected = false;
};

class FakeHotKeys : public HotKeyRegistrar {
public:
    uint32_t Register(int id, uint32_t packed) override {
        registered[id] = packed;
        // Re-registering an id overwrites its packed value; the result is the one set for that id,
        // otherwise kHotKeyOk.
        return results.count(id) != 0 ? results[id] : kHotKeyOk;
    }
    void Unregister(int id) override { registered.erase(id); }

    std::map<int, uint32_t> registered;
    std::map<int, uint32_t> results;
};

class FakeHost : public MainWindowHost {
public:
    // Queued only; nothing runs until RunPosted.
    void Post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    void ShowControlPanel() override { done.push_back("show panel"); }
    void HideControlPanel() override { done.push_back("hide panel"); }
    void QuitTail() override { done.push_back("quit tail"); }
    void StartImageWatcher(bool dismount) override { done.push_back(dismount ? "image watcher" : "image notices"); }
    void StartExecutableWatcher() override { done.push_back("executable watcher"); }
    void RunSafeRemovalDialog() override { done.push_back("safe removal dialog"); }
    void OpenFolder(const std::string& folder) override { done.push_back("open " + folder); }
    void UpdateTrayIcon() override { done.push_back("tray icon"); }

    // Runs what was posted, as the window's loop would.
    void RunPosted() {
        std::vector<std::function<void()>> work;
        // Swapping out the queue lets work posted while running wait for the next RunPosted, and
        // keeps the vector from changing during the loop.
        work.swap(posted);
        for (auto& item : work) item();
    }

    std::vector<std::function<void()>> posted;
    std::vector<std::string> done;
};

}  // namespace cv::hub::testing

#pragma once
// The partition dialog (2422) on the installed road, as a user drives it: a
// whole loop device named by path ("\??\/dev/loop3") stands in for a
// partition (this machine's kernel shows no partitions of loop devices). It
// holds an ext4 file system with the stored files, mounted read-only at a
// folder of its own, so that taking it offline and back changes none of its
// bytes. The program's own partition services list it beside the machine's
// partitions; the dialogs run in the user's child on an X server of the
// test's own, driven through their widgets by a script of steps, each
// dialog's picture kept in a folder the test prints. Needs root, loop
// devices, mkfs.ext4 and Xvfb.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/partitions/partition_dialog.h"
#include "platform/mountmgr/loop_device.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/screenshots.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/partition_list.h"
#include "volume/partition/partition_status.h"

class QWidget;

namespace cv::hub {
class CUnmountQuestion;
namespace testing {
class VirtualDisplay;
}
}  // namespace cv::hub

namespace cv::system_test {

// The dialogs of the road by template id.
enum RoadDialog : int {
    kPartitionListDialog = 2422,
    kEncryptDialog = 2423,
    kDecryptDialog = 2424,
    kRecryptDialog = 2425,
    kPartitionMountDialog = 2426,
    kPartitionProgressDialog = 2427,
    kMountPointChooser = 381,
};

// A plain partition for the road, on a loop device over a file.
class RoadPartition {
public:
    RoadPartition() = default;
    ~RoadPartition();  // unmounted, detached
    RoadPartition(const RoadPartition&) = delete;
    RoadPartition& operator=(const RoadPartition&) = delete;

    // `bytes` of ext4 with the stored files, made in `folder` (which gets the
    // image and the mount point). Empty when it is mounted, else why not.
    std::string Make(const std::filesystem::path& folder, uint64_t bytes);

    const std::filesystem::path& device() const { return loop_.Path(); }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    // "\??\/dev/loopN": the name the partition's state files go by.
    std::string volumeName() const;
    // What the machine's partition list would give for it now.
    volume::VolumeRecord Record() const;
    // The SHA-256 (hex) of the device's bytes now; of the plaintext as made.
    std::string RawSha256() const;
    const std::string& originalSha256() const { return original_; }
    // The SHA-256 of the device's bytes decrypted whole with the packet
    // (decrypted, the scrambler on); empty when the cipher host fails.
    std::string PlainSha256(const volume::PartitionKeyPacket& key) const;
    // Its file system is mounted at its mount point with the stored files.
    bool MountedWithFiles() const;
    // Mounts its file system at its mount point again, read-only as at first.
    bool MountAgain() const;

private:
    std::vector<uint8_t> Read() const;

    LoopDevice loop_;
    std::filesystem::path mountPoint_;
    std::string original_;
    uint64_t bytes_ = 0;
    struct stat node_ {};  // the device node's owner and modes, given back at the end
};

// The packet's 184 bytes as a key file or token object keeps them, sealed
// with the password (none: in the clear).
std::string SealedPacket(const volume::PartitionKeyPacket& packet, const std::string& password);

// The group "disk": its members may write partitions and the state folder.
gid_t DiskGroup();

// In the user's child: the application on `display` (xcb) with the
// program's texts loaded. Call before any dialog.
void StartRoadApplication(const std::string& display);

// The program's partition services with `partition` (its record) listed
// after the machine's partitions. Its mount dialog is the program's over
// the facade's letters; the last hop, the driver's mount request, names the
// device by path (the facade's mount takes volume names only).
hub::PartitionDialogServices RoadPartitionServices(hub::VirtualDriveOperations& drives,
                                                   const volume::VolumeRecord& partition);
// The same with the partition's record taken anew for each listing.
hub::PartitionDialogServices RoadPartitionServices(hub::VirtualDriveOperations& drives,
                                                   const std::function<volume::VolumeRecord()>& partition);

// The program's question about disks in use (template 116), installed in
// the facade while this lives, as the program installs it at start.
class RoadUnmountQuestion {
public:
    explicit RoadUnmountQuestion(hub::VirtualDriveOperations& drives);
    ~RoadUnmountQuestion();
    RoadUnmountQuestion(const RoadUnmountQuestion&) = delete;
    RoadUnmountQuestion& operator=(const RoadUnmountQuestion&) = delete;

private:
    std::unique_ptr<hub::CUnmountQuestion> question_;
};

// A key source typed into an operation or mount dialog: a key file, or a
// token object as the lists show it (without its "P"); the password box
// ticked when `password` is not empty.
struct RoadKey {
    std::string file;
    std::string object;
    std::string password;
};

// Fills the new key's controls (or a re-encryption's old key's); false
// when a control is missing or the object is not listed (listing asks the
// token layer, whose PIN requests the caller answers).
bool FillPartitionKey(QWidget* dialog, const RoadKey& key, bool oldKey = false);
// Selects the list's row of the partition; false when it is not listed.
bool SelectPartition(QWidget* list, const std::string& volumeName);
// The state column of the partition's row; empty when it is not listed.
std::string PartitionStateShown(QWidget* list, const std::string& volumeName);
// The list's text of a state (the program's texts loaded).
std::string PartitionStateTextOf(volume::PartitionState state, uint32_t percent = 0);
// Chooses the letter in the mount point chooser (381); false when not offered.
bool ChooseLetter(QWidget* chooser, char letter);
// The form of the dialog `top` (a modal window) when it is built from that
// template: where its controls are found by id; null when it is another.
QWidget* DialogForm(QWidget* top, int templateId);

// What a road test of the partition dialog holds: the X server, the
// partition and the folder of pictures.
class PartitionRoadStage {
public:
    PartitionRoadStage();
    ~PartitionRoadStage();
    // The partition (`bytes`) made in `folder`; empty when all is ready,
    // else what the machine lacks (the test skips).
    std::string Start(const std::filesystem::path& folder, uint64_t bytes);

    // ":N" of the X server.
    std::string display() const;
    RoadPartition& partition() { return partition_; }
    const RoadPartition& partition() const { return partition_; }
    const Screenshots& shots() const { return shots_; }
    // The picture of the dialog whose form this is, as <name>.png (logged
    // when it cannot be taken).
    void Shoot(QWidget* form, const std::string& name) const;

    // How long each counted chunk takes in the user's runs, as on a real
    // disk, so that the progress dialog is seen at work (0: no pause).
    int chunkMilliseconds = 300;

private:
    std::unique_ptr<hub::testing::VirtualDisplay> display_;
    RoadPartition partition_;
    Screenshots shots_{"cvpartroad"};
};

// Steps on the modal dialogs of one run of the partition dialog: each step
// waits until the dialog on top is its template (and `ready` holds on its
// form), then its action runs on the form once the poll returned (an action
// may open a modal dialog of its own).
class DialogSteps {
public:
    using Ready = std::function<bool(QWidget* top)>;
    using Act = std::function<void(QWidget* top)>;

    DialogSteps& On(int templateId, std::string name, Act act, Ready ready = {});
    // Runs the partition dialog (2422) on `services` until it closed (a step
    // closes it) or `seconds` passed, when every open dialog is cancelled.
    // The names of the steps that did not run; empty when all ran.
    std::vector<std::string> RunPartitionDialog(const hub::PartitionDialogServices& services, int seconds);

private:
    struct Step {
        int templateId;
        std::string name;
        Act act;
        Ready ready;
    };
    std::deque<Step> steps_;
};

// Steps most runs take. A run's first: the partition's row selected and
// the button pressed (the list pictured first when `picture` is given).
void SelectAndPress(DialogSteps& steps, const PartitionRoadStage& stage, int button, const std::string& picture = {});
// A run's last: once the list shows the partition in `state`, pictured and closed.
void CloseWhenShown(DialogSteps& steps, const PartitionRoadStage& stage, volume::PartitionState state,
                    const std::string& picture);
// The progress dialog (2427) pictured once its bar moved.
void WatchProgress(DialogSteps& steps, const PartitionRoadStage& stage, const std::string& picture);

// One run of the partition dialog in the user's child, with the program's
// application on the stage's display: the boxes recorded, PIN requests
// answered with the tests' user PIN, the facade's question about disks in
// use installed. 0, else 100 + the number of steps not reached (each
// printed with the boxes shown), else what `after` returns.
uint32_t RunPartitionSteps(const PartitionRoadStage& stage, DialogSteps& steps,
                           const std::function<uint32_t(volume::testing::RecordingBoxes& boxes)>& after);

// A road test of the partition dialog over `Road` (MountDialogRoadTest, or
// MountDialogTokenRoadTest for token keys): the stage made before each test.
template <class Road>
class PartitionRoadTest : public Road {
protected:
    static constexpr uint64_t kPartitionBytes = 64 << 20;  // four chunks

    void SetUp() override {
        Road::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        const std::string missing = stage_.Start(this->root_.path() / "partition", kPartitionBytes);
        if (!missing.empty()) GTEST_SKIP() << missing;
        std::cout << "Pictures of the dialogs: " << stage_.shots().folder().string() << std::endl;
    }

    // One run of the partition dialog as the road's user with the
    // supplementary `groups` (by default "disk", who may write partitions).
    uint32_t RunSteps(DialogSteps& steps,
                      const std::function<uint32_t(volume::testing::RecordingBoxes& boxes)>& after = {},
                      const std::vector<gid_t>& groups = {DiskGroup()}) const {
        return this->AsUser([&] { return RunPartitionSteps(stage_, steps, after); }, groups);
    }

    PartitionRoadStage stage_;
};

}  // namespace cv::system_test

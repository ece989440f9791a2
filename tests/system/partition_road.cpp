/*
 * Builds a test partition on a loop device and drives the program's partition dialog through its
 * widgets on a test X server. RoadPartition makes an ext4 image holding the stored files, hands
 * the loop node to the disk group, mounts it read-only and hashes its raw bytes.
 * RoadPartitionServices appends that record to the machine's listing and routes mounts through
 * PathPartitionMountDriver. DialogSteps queues per-template actions that a poll fires one at a
 * time on the top modal dialog. RunPartitionSteps starts the application, installs chunk pacing
 * and the unmount question, then runs the queue.
 */
#include "tests/system/partition_road.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <utility>

#include "client/drives/drive_status.h"
#include "cvdrv/cvdrv_ioctl.h"
#include "client/drives/virtual_driver.h"
#include "cvhub/dialogs/unmount_question.h"
#include "cvhub/common/program_text.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/partitions/partition_key_controls.h"
#include "cvhub/partitions/partition_mount_services.h"
#include "cvhub/testing/virtual_display.h"
#include "platform/base/win32_errors.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/mountmgr/tool_process.h"
#include "platform/volumes/partition_volumes.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/partition_disk.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/stored_files.h"
#include "volume/helpers/program_context.h"
#include "volume/image_crypt.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/keys/secure_memory.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

// Command posted to cancel a dialog, both by the closing step and by the timeout.
constexpr int kCancel = 2;
// Column of a list row that holds the state text read by PartitionStateShown.
constexpr int kStateColumn = 1;
constexpr int kProgressBar = 1128;
// Upper bound on one run; after it the give-up timer starts cancelling dialogs.
constexpr int kRunSeconds = 90;

// The program's mount dialog and chooser over the facade's letters; the
// driver's mount request itself names the device by path.
class PathPartitionMountDriver : public hub::FacadeMountDriver {
public:
    PathPartitionMountDriver(fs::path device, uint32_t sectorSize)
        : device_(std::move(device)), sectorSize_(sectorSize) {}

    // Rejects a null or short key or a negative slot before allocating anything. The image key is
    // derived from the packet, and the record names drive letter 'C' + slot (slot 2 gives 'E')
    // with the device path. Every driver error collapses to kDriveDriverError.
    int Mount(const volume::MountRequest& request) override {
        if (request.key.bytes == nullptr || request.key.length < sizeof(volume::PartitionKeyPacket) ||
            request.slot < 0) {
            return volume::kDriveInvalidParameter;
        }
        // The derived key is kept in the CSecureMemory buffer rather than on the stack; a null
        // buffer reports kDriveNoMemory.
        volume::CSecureMemory material(sizeof(ImageKeyMaterial));
        if (material.data() == nullptr) return volume::kDriveNoMemory;
        auto& key = *static_cast<ImageKeyMaterial*>(material.data());
        volume::PacketKeyMaterial(*static_cast<const volume::PartitionKeyPacket*>(request.key.bytes), sectorSize_, 0,
                                  key);
        std::vector<uint8_t> record = PartitionMountRecord(char('C' + request.slot), device_, key);
        const uint32_t error = Control("\\\\.\\cvdrv", cvdrv::IOCTL_DISK_MOUNT_VOLUME, record);
        // The record embeds key material, so it is zeroed before the vector goes out of scope.
        std::fill(record.begin(), record.end(), uint8_t(0));
        return error == win32::kSuccess ? volume::kDriveOk : volume::kDriveDriverError;
    }

private:
    fs::path device_;
    uint32_t sectorSize_;
};

template <typename T>
T* ControlOf(QWidget* dialog, int id) {
    return qobject_cast<T*>(dialogs::ControlById(dialog, id));
}

// Matches on the column-0 tooltip, which carries the volume name; the first match wins. Null when
// the list control itself is absent.
QTreeWidgetItem* RowOf(QWidget* list, const std::string& volumeName) {
    auto* tree = ControlOf<QTreeWidget>(list, hub::CPartitionDialog::kList);
    if (tree == nullptr) return nullptr;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree->topLevelItem(row);
        if (item->toolTip(0).toStdString() == volumeName) return item;
    }
    return nullptr;
}

// The pause of each counted chunk in this process's runs.
int chunkMilliseconds = 0;

// Sleeps only on kCountWritten, so each counted chunk takes at least chunkMilliseconds. At 300 ms
// and the header's four chunks, a run lasts about 1.2 s, long enough to picture the progress
// dialog.
void PacedChunks(volume::PartitionCryptStep step) {
    if (step == volume::PartitionCryptStep::kCountWritten && chunkMilliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(chunkMilliseconds));
    }
}

}  // namespace

// A lazy detach unmount does not fail on a busy mount point. A non-zero st_mode means Make got as
// far as stat, so the saved owner and permission bits exist. Masking with 07777 drops the
// file-type bits chmod cannot take. Both return values are ignored.
RoadPartition::~RoadPartition() {
    if (!mountPoint_.empty()) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    // Loop devices are the machine's: their nodes go back as they were.
    if (loop_.Attached() && node_.st_mode != 0) {
        [[maybe_unused]] const int owner = ::chown(loop_.Path().c_str(), node_.st_uid, node_.st_gid);
        [[maybe_unused]] const int modes = ::chmod(loop_.Path().c_str(), node_.st_mode & 07777);
    }
}

// Returns an empty string on success, else the first reason it stopped, which the fixture turns
// into a skip. Steps must run in order: files, sized image, mkfs filling it from the files, loop
// device, node permissions, hash, mount.
std::string RoadPartition::Make(const fs::path& folder, uint64_t bytes) {
    if (FindTool("mkfs.ext4").empty()) return "needs mkfs.ext4";
    const fs::path files = folder / "files";
    const fs::path image = folder / "partition.img";
    if (!WriteStoredFiles(files)) return "the stored files cannot be written";
    { std::ofstream(image).close(); }
    fs::resize_file(image, bytes);
    bytes_ = bytes;
    // Made with its files in place: never mounted writable, so its bytes are known.
    if (RunProgram({"mkfs.ext4", "-q", "-F", "-L", "road", "-d", files.string(), image.string()}) != 0)
        return "mkfs.ext4 failed";
    if (const std::error_code error = LoopDevice::Attach(image, false, &loop_)) {
        return "no loop device: " + error.message();
    }
    // As udev gives block devices: members of "disk" may write them.
    if (::stat(loop_.Path().c_str(), &node_) != 0 || ::chown(loop_.Path().c_str(), 0, DiskGroup()) != 0 ||
        ::chmod(loop_.Path().c_str(), 0660) != 0) {
        return "the loop device's node cannot be given to \"disk\"";
    }
    // Hashed before the first mount. Because that mount is read-only, RawSha256 matches this value
    // later unless something else wrote the device.
    original_ = RawSha256();
    mountPoint_ = folder / "mounted";
    fs::create_directories(mountPoint_);
    // errno here is the one left by the failing mount call inside MountAgain.
    if (!MountAgain()) return std::string("the ext4 file system does not mount: ") + std::strerror(errno);
    return MountedWithFiles() ? "" : "the stored files do not read back";
}

// The same read-only, nosuid mount as the first one, so remounting after an offline spell writes
// nothing.
bool RoadPartition::MountAgain() const {
    return ::mount(loop_.Path().c_str(), mountPoint_.c_str(), "ext4", MS_RDONLY | MS_NOSUID, nullptr) == 0;
}

std::string RoadPartition::volumeName() const { return "\\??\\" + loop_.Path().string(); }

volume::VolumeRecord RoadPartition::Record() const {
    volume::VolumeRecord record;
    record.volumeName = volumeName();
    // Empty while unmounted, so each fresh listing shows whether the partition is online now.
    record.mountPath = IsMountPoint(mountPoint_) ? mountPoint_.string() : std::string();
    record.label = VolumeLabelOf(loop_.Path());
    record.device = loop_.Path();
    record.bytes = bytes_;
    // Fixed at 512, matching the sector size PlainSha256 decrypts with.
    record.sectorSize = 512;
    return record;
}

std::vector<uint8_t> RoadPartition::Read() const {
    // Drops cached pages first so bytes written through the driver are read from the device, not
    // stale cache. The whole device is then read into memory.
    loop_.DropCache();
    std::ifstream in(loop_.Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string RoadPartition::RawSha256() const { return volume::testing::Sha256Hex(Read()); }

// Decrypts the full image in place from sector 0; 64 MiB gives 131072 sectors of 512 bytes.
// Returns empty when the context cannot be made or decryption fails. A match with originalSha256
// means the device holds the original plaintext under that key.
std::string RoadPartition::PlainSha256(const volume::PartitionKeyPacket& key) const {
    std::vector<uint8_t> bytes = Read();
    ImageKeyMaterial material{};
    volume::PacketKeyMaterial(key, 512, 0, material);
    ImageCryptContext context{};
    if (Image_CreatePartitionCryptContext(&material, &context) != 0) return {};
    const int result = Image_DecryptSectors(&context, bytes.data(), uint32_t(bytes.size() / 512), 0);
    Image_DestroyCryptContext(&context);
    return result == 0 ? volume::testing::Sha256Hex(bytes) : std::string();
}

bool RoadPartition::MountedWithFiles() const { return IsMountPoint(mountPoint_) && StoredFilesIntact(mountPoint_); }

// Seals a copy, leaving the caller's packet untouched. An empty password returns the raw struct
// bytes unsealed. A failed CryptPartitionKey returns an empty string.
std::string SealedPacket(const volume::PartitionKeyPacket& packet, const std::string& password) {
    volume::PartitionKeyPacket sealed = packet;
    if (!password.empty() && !volume::CryptPartitionKey(password, sealed, false)) return {};
    return {reinterpret_cast<const char*>(&sealed), sizeof sealed};
}

// Falls back to a fixed id when the group database has no "disk" entry.
gid_t DiskGroup() {
    const group* disk = ::getgrnam("disk");
    return disk != nullptr ? disk->gr_gid : gid_t(6);
}

void StartRoadApplication(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Static because QApplication keeps references to argc and argv for its whole life. Only one
    // application is created per process.
    static int argc = 1;
    static char name[] = "cvhub";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    // Cleared before loading so repeated calls do not stack the text files.
    volume::ProgramTextMap().Clear();
    volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str());
    volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str());
}

hub::PartitionDialogServices RoadPartitionServices(hub::VirtualDriveOperations& drives,
                                                   const volume::VolumeRecord& partition) {
    // Each listing gets the same copy of the fixed record.
    return RoadPartitionServices(drives, [partition] { return partition; });
}

// The mount dialog builds a fresh driver from the record at each call, so the device path and
// sector size are current. listVolumes wraps the machine's own listing function, captured by
// value, and appends the partition last.
hub::PartitionDialogServices RoadPartitionServices(hub::VirtualDriveOperations& drives,
                                                   const std::function<volume::VolumeRecord()>& partition) {
    hub::PartitionTools tools = hub::ProgramPartitionTools();
    tools.mountDialog = [partition](QWidget* owner, const std::string& volumeName) {
        const volume::VolumeRecord record = partition();
        PathPartitionMountDriver driver(record.device, record.sectorSize);
        return hub::ShowPartitionMountDialog(owner, volumeName, {}, driver);
    };
    hub::PartitionDialogServices services = hub::MachinePartitionServices(drives, tools);
    services.listVolumes = [machine = services.listVolumes, partition] {
        std::vector<volume::VolumeRecord> volumes = machine();
        volumes.push_back(partition());
        return volumes;
    };
    return services;
}

// `drives` is captured by reference and must outlive this object. The question unmounts through
// the facade, passing true as the second argument.
RoadUnmountQuestion::RoadUnmountQuestion(hub::VirtualDriveOperations& drives)
    : question_(std::make_unique<hub::CUnmountQuestion>(
          [&drives](const std::string& mountPoint) { return drives.UnmountMountPoint(mountPoint, true); })) {
    volume::VirtualDriver().SetUnmountQuestion(question_.get());
}

// Cleared in the body, before question_ is destroyed, so the driver is never left holding a dead
// pointer.
RoadUnmountQuestion::~RoadUnmountQuestion() { volume::VirtualDriver().SetUnmountQuestion(nullptr); }

// Picks the old or new key's id set, clicks the file or token radio, then fills the matching
// source.
bool FillPartitionKey(QWidget* dialog, const RoadKey& key, bool oldKey) {
    const hub::PartitionKeyIds& ids = oldKey ? hub::kOldKeyIds : hub::kNewKeyIds;
    auto* radio = ControlOf<QAbstractButton>(dialog, key.object.empty() ? ids.fileRadio : ids.tokenRadio);
    auto* passwordBox = ControlOf<QAbstractButton>(dialog, ids.passwordBox);
    auto* passwordEdit = ControlOf<QLineEdit>(dialog, ids.passwordEdit);
    if (radio == nullptr || passwordBox == nullptr || passwordEdit == nullptr) return false;
    radio->click();
    if (key.object.empty()) {
        auto* file = ControlOf<QLineEdit>(dialog, ids.fileEdit);
        if (file == nullptr) return false;
        file->setText(QString::fromStdString(key.file));
    } else {
        auto* refresh = ControlOf<QAbstractButton>(dialog, ids.refresh);
        auto* objects = ControlOf<QComboBox>(dialog, ids.objectList);
        if (refresh == nullptr || objects == nullptr) return false;
        // Refreshes only while the list is empty, so a second fill does not query the token again.
        if (objects->count() == 0) refresh->click();  // the token's "P" objects
        const int listed = objects->findText(QString::fromStdString(key.object));
        if (listed < 0) return false;
        objects->setCurrentIndex(listed);
    }
    // Clicks only when the box disagrees with the password. For example, with password "x" and the
    // box unchecked, false == false, so the click ticks it. The edit is set either way, so an
    // empty password clears it.
    if (passwordBox->isChecked() == key.password.empty()) passwordBox->click();
    passwordEdit->setText(QString::fromStdString(key.password));
    return true;
}

bool SelectPartition(QWidget* list, const std::string& volumeName) {
    QTreeWidgetItem* item = RowOf(list, volumeName);
    if (item == nullptr) return false;
    item->treeWidget()->setCurrentItem(item);
    item->setSelected(true);
    return true;
}

// Empty also when the row's state column is blank, so SelectAndPress treats a non-empty result as
// the row being listed and loaded.
std::string PartitionStateShown(QWidget* list, const std::string& volumeName) {
    const QTreeWidgetItem* item = RowOf(list, volumeName);
    return item != nullptr ? item->text(kStateColumn).toStdString() : std::string();
}

// Goes through the same text lookup and formatting as the dialog, so equal strings mean that state
// is displayed.
std::string PartitionStateTextOf(volume::PartitionState state, uint32_t percent) {
    return hub::PartitionStateText(hub::ProgramText(hub::PartitionStateKey(state)), percent);
}

// Matches on the item's first character; the first match wins.
bool ChooseLetter(QWidget* chooser, char letter) {
    auto* letters = ControlOf<QComboBox>(chooser, 11112);
    if (letters == nullptr) return false;
    for (int index = 0; index < letters->count(); ++index) {
        if (letters->itemText(index).startsWith(QChar(letter))) {
            letters->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

// Returns `top` itself when it is the form, or when it is null. Otherwise only direct children
// named after the template are searched.
QWidget* DialogForm(QWidget* top, int templateId) {
    const QString name = dialogs::IdName(templateId);
    if (top == nullptr || top->objectName() == name) return top;
    return top->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

PartitionRoadStage::PartitionRoadStage() = default;
PartitionRoadStage::~PartitionRoadStage() = default;

// Checks the display first, then the picture folder, and makes the partition last. Returns the
// first piece that is missing.
std::string PartitionRoadStage::Start(const fs::path& folder, uint64_t bytes) {
    display_ = std::make_unique<hub::testing::VirtualDisplay>();
    if (display_->display().empty()) return "no X server (Xvfb) could be started";
    if (shots_.folder().empty()) return "no folder for the pictures";
    return partition_.Make(folder, bytes);
}

void PartitionRoadStage::Shoot(QWidget* form, const std::string& name) const {
    if (!shots_.Take(form->window(), name)) std::cout << "no picture of " << name << std::endl;
}

std::string PartitionRoadStage::display() const { return display_ ? display_->display() : std::string(); }

// Steps run in the order they are added; returning *this allows chained calls.
DialogSteps& DialogSteps::On(int templateId, std::string name, Act act, Ready ready) {
    steps_.push_back({templateId, std::move(name), std::move(act), std::move(ready)});
    return *this;
}

// Every 20 ms the poll looks at the front step only. While the top modal is not that step's
// template, or `ready` fails, it waits. The action is deferred with singleShot(0) so the poll slot
// returns before a nested modal loop can start. QPointer skips the action if the form was deleted
// in between. The timers run inside DoModal's event loop, and whatever steps remain afterwards are
// reported as missed.
std::vector<std::string> DialogSteps::RunPartitionDialog(const hub::PartitionDialogServices& services, int seconds) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [this] {
        QWidget* top = QApplication::activeModalWidget();
        QWidget* form = steps_.empty() ? nullptr : DialogForm(top, steps_.front().templateId);
        if (form == nullptr || (steps_.front().ready && !steps_.front().ready(form))) return;
        Act act = std::move(steps_.front().act);
        steps_.pop_front();
        QPointer<QWidget> target = form;
        QTimer::singleShot(0, form, [act = std::move(act), target] {
            if (target != nullptr) act(target);
        });
    });
    poll.start(20);
    // Out of time: every dialog is cancelled, the top one first.
    QTimer giveUp;
    // Fires first after `seconds`. It then repeats every 100 ms, cancelling whatever modal is on
    // top, until DoModal returns.
    QObject::connect(&giveUp, &QTimer::timeout, [&poll, &giveUp] {
        poll.stop();
        giveUp.setInterval(100);
        if (QWidget* top = QApplication::activeModalWidget()) hub::PostDialogCommand(top, kCancel);
    });
    giveUp.start(seconds * 1000);
    hub::CPartitionDialog(services).DoModal(kPartitionListDialog, nullptr);
    std::vector<std::string> missed;
    for (const Step& step : steps_) missed.push_back(step.name);
    return missed;
}

// Waits until the partition's row shows a state, so the listing has loaded before selecting. The
// picture is taken before the selection changes.
void SelectAndPress(DialogSteps& steps, const PartitionRoadStage& stage, int button, const std::string& picture) {
    const std::string volumeName = stage.partition().volumeName();
    steps.On(
        kPartitionListDialog, "select the partition, press " + std::to_string(button),
        [&stage, volumeName, button, picture](QWidget* list) {
            if (!picture.empty()) stage.Shoot(list, picture);
            SelectPartition(list, volumeName);
            cvfob::testing::Press(list, button);
        },
        [volumeName](QWidget* list) { return !PartitionStateShown(list, volumeName).empty(); });
}

// Closes by posting cancel to the list's window once the row's text equals the program's text for
// `state`.
void CloseWhenShown(DialogSteps& steps, const PartitionRoadStage& stage, volume::PartitionState state,
                    const std::string& picture) {
    const std::string volumeName = stage.partition().volumeName();
    steps.On(
        kPartitionListDialog, "the list shows state " + std::to_string(state),
        [&stage, picture](QWidget* list) {
            stage.Shoot(list, picture);
            hub::PostDialogCommand(list->window(), kCancel);
        },
        [volumeName, state](QWidget* list) {
            return PartitionStateShown(list, volumeName) == PartitionStateTextOf(state);
        });
}

// Fires only once the bar is above zero; a missing bar keeps the step waiting.
void WatchProgress(DialogSteps& steps, const PartitionRoadStage& stage, const std::string& picture) {
    steps.On(
        kPartitionProgressDialog, "the progress dialog at work",
        [&stage, picture](QWidget* progress) { stage.Shoot(progress, picture); },
        [](QWidget* progress) {
            const auto* bar = ControlOf<QProgressBar>(progress, kProgressBar);
            return bar != nullptr && bar->value() > 0;
        });
}

uint32_t RunPartitionSteps(const PartitionRoadStage& stage, DialogSteps& steps,
                           const std::function<uint32_t(volume::testing::RecordingBoxes& boxes)>& after) {
    StartRoadApplication(stage.display());
    // Copied into the process-wide pause before the seam is installed, so the first chunk is
    // already paced.
    chunkMilliseconds = stage.chunkMilliseconds;
    volume::PartitionCryptSeam::Set(PacedChunks);
    volume::testing::RecordingBoxes boxes;
    TokenUser tokenUser;
    const std::shared_ptr<hub::VirtualDriveOperations> drives = hub::MakeFacadeDrives();
    // Installed for the whole run and removed when this function returns.
    RoadUnmountQuestion question(*drives);
    const std::vector<std::string> missed = steps.RunPartitionDialog(
        RoadPartitionServices(*drives, [&stage] { return stage.partition().Record(); }), kRunSeconds);
    for (const std::string& step : missed) std::cout << "step not reached: " << step << std::endl;
    for (const std::string& text : boxes.Texts()) std::cout << "box: " << text << std::endl;
    // With two steps missed this returns 102, and `after` is not called. Otherwise it returns
    // `after`'s result, or 0 when none is given.
    if (!missed.empty()) return 100 + uint32_t(missed.size());
    return after ? after(boxes) : 0;
}

}  // namespace cv::system_test

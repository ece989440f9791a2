/*
 * Wires the machine's partitions to the partition manager and runs it. MachinePartitionServices
 * bundles volume listing, disk status, labels and the operation callbacks, and CPartitionDialog
 * reaches the machine only through those services. Filling the list builds rows_ with
 * BuildPartitionRows and adds one top-level item per row in the same order, which SelectedRow
 * relies on. Each selection change enables the buttons that fit the row's state. An operation
 * button re-checks that set, performs on a copy of the row, then rebuilds the whole list.
 */
#include "cvhub/partitions/partition_dialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHeaderView>
#include <QPainter>
#include <QShortcut>
#include <QTreeWidget>

#include "client/partition/mount_manager_volume_lock.h"
#include "client/partition/partition_names.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/partitions/partition_mount_entries.h"
#include "cvhub/partitions/partition_mount_services.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/partitions/partition_operation_dialog.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "widgets/help_viewer.h"

namespace cv::hub {
namespace {

constexpr int kClose = 2;
constexpr int kHelp = 9;
constexpr int kHeader = 351;
constexpr int kTexture = 331;
// Operation button ids form one contiguous range from encrypt to dismount. HandleMessage
// dispatches any command inside it, and UpdatePartitionButtons walks all of it.
constexpr int kFirstOperation = kPartitionEncryptButton;
constexpr int kLastOperation = kPartitionDismountButton;

CLogger& Log() { return volume::ProgramLogger(); }

QString Text(const char* key) { return QString::fromStdString(ProgramText(key)); }

// Copies only the fields that StartPartitionOperation takes from a row.
PartitionTarget TargetOf(const PartitionRow& row) {
    return {row.volumeName, row.device, row.mountPath, row.state, row.processed};
}

}  // namespace

PartitionDialogServices MachinePartitionServices(VirtualDriveOperations& drives, const PartitionTools& tools) {
    PartitionDialogServices services;
    services.listVolumes = [] { return volume::ListFixedVolumes(); };
    // Asks ListFixedVolumes only for its count of partitions on disks that cannot be opened; the
    // returned list is dropped.
    services.closedPartitions = [] {
        size_t closed = 0;
        volume::ListFixedVolumes(&closed);
        return closed;
    };
    services.mountedDisks = [&drives] { return drives.GetMountedImages(); };
    services.status = [](const volume::VolumeRecord& record, uint64_t& processed) {
        // Size in sectors, with 0 for a zero sector size to avoid dividing by zero. For example,
        // 1,048,576 bytes at 512 bytes per sector gives 2048.
        const uint64_t sectors = record.sectorSize != 0 ? record.bytes / record.sectorSize : 0;
        return volume::GetDiskStatus(record.volumeName, record.device, sectors, processed);
    };
    services.labels.read = [](const std::string& volumeName, std::string& label) {
        volume::MountPoint mountPoint;
        return volume::ReadVolumeLabel(volumeName, mountPoint, label);
    };
    services.labels.save = [](const std::string& volumeName, int driveIndex) {
        volume::SaveVolumeLabel(volumeName, driveIndex);
    };
    services.operations = {kPartitionEncryptButton, kPartitionDecryptButton, kPartitionRecryptButton};
    // Mount and dismount are offered only when a mount dialog exists. RunOperation checks this
    // set, so without one perform is never called with those ids.
    if (tools.mountDialog) services.operations.insert({kPartitionMountButton, kPartitionDismountButton});
    // tools is captured by copy, so its functions outlive the caller's PartitionTools. drives is
    // captured by reference and must outlive the dialog.
    services.perform = [&drives, tools](int id, const PartitionRow& row, QWidget* owner) {
        if (id == kPartitionMountButton) {
            tools.mountDialog(owner, row.volumeName);
            return;
        }
        if (id == kPartitionDismountButton) {
            DismountPartition(drives, row.mountPath);
            return;
        }
        // Held for the whole operation: a completed decryption puts the
        // partition's file systems back where the lock found them.
        const std::unique_ptr<volume::PartitionVolumeLock> lock =
            tools.makeLock ? tools.makeLock(row.device, row.volumeName) : nullptr;
        // A non-owning pointer that is null when no makeLock is given. The lock itself lives until
        // this lambda returns, after StartPartitionOperation.
        PartitionOperationServices operations;
        operations.lock = lock.get();
        StartPartitionOperation(owner, TargetOf(row), uint32_t(id), operations);
    };
    return services;
}

CPartitionDialog::CPartitionDialog(PartitionDialogServices services) : services_(std::move(services)) {}

int CPartitionDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            if (event.id == kClose) {
                CV_LOG(Log(), "User wants to close partition manager\n");
                EndDialog(kClose);
            } else if (event.id == kHelp) {
                CV_LOG(Log(), "User wants to see help on partition manager\n");
                volume::ShowHtmlHelp(window(), ProgramText("STR_HELP_FILE"), "5.2.html", 0);
            } else if (event.id >= kFirstOperation && event.id <= kLastOperation) {
                RunOperation(event.id);
            }
            return 0;
        case DialogMessage::kSysClose: EndDialog(kClose); return 0;
        case DialogMessage::kEraseBackground:
            // With the old interface, returning 0 leaves the default background erase.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeader, kTexture);
            return 1;
        default: return 0;
    }
}

void CPartitionDialog::Init() {
    volume::LngTranslateDialog(Form(), kTemplate);
    if (UseNewInterface()) DressDialog(Form(), window(), kHeader, kTexture);
    // The list control may be missing from the template; the cast then yields null and the list is
    // skipped.
    if (auto* list = qobject_cast<QTreeWidget*>(Control(kList))) {
        list->setHeaderLabels({Text("STR_PART_LIST"), Text("STR_PART_STATUS")});
        list->header()->setSectionResizeMode(QHeaderView::Stretch);
        QObject::connect(list, &QTreeWidget::itemSelectionChanged, window(), [this] { UpdatePartitionButtons(); });
    }
    // The help key posts kHelp, so it takes the same command path as the help button.
    auto* help = new QShortcut(QKeySequence::HelpContents, window());
    QObject::connect(help, &QShortcut::activated, window(), [this] { PostDialogCommand(window(), kHelp); });
    FillPartitionList();
}

void CPartitionDialog::FillPartitionList() {
    auto* list = qobject_cast<QTreeWidget*>(Control(kList));
    if (list == nullptr) return;
    list->clear();
    const std::vector<volume::VolumeRecord> volumes =
        services_.listVolumes ? services_.listVolumes() : std::vector<volume::VolumeRecord>{};
    const std::vector<MountedImage> mounted =
        services_.mountedDisks ? services_.mountedDisks() : std::vector<MountedImage>{};
    rows_ = BuildPartitionRows(volumes, mounted, services_.status, services_.labels, volume::LanguageByteUnits());
    for (const PartitionRow& row : rows_) {
        const std::string state = PartitionStateText(ProgramText(PartitionStateKey(row.state)), row.percent);
        auto* item = new QTreeWidgetItem(list, {QString::fromStdString(row.text), QString::fromStdString(state)});
        item->setToolTip(0, QString::fromStdString(row.volumeName));
        if (row.state == volume::PARTST_NOACCESS) item->setToolTip(1, Text("STR_PART_OPENDISK"));
    }
    // The note item is the only item, but rows_ is empty, so SelectedRow returns null for it and
    // every button stays disabled.
    if (rows_.empty()) ShowWhyEmpty(list);
    UpdatePartitionButtons();
}

void CPartitionDialog::ShowWhyEmpty(QTreeWidget* list) {
    const size_t closed = services_.closedPartitions ? services_.closedPartitions() : 0;
    auto* item = new QTreeWidgetItem(list, {Text(closed != 0 ? "STR_PART_LIST_CLOSED" : "STR_PART_LIST_EMPTY")});
    item->setFlags(Qt::ItemIsEnabled);  // a note, not a partition: it cannot be selected
    item->setFirstColumnSpanned(true);
}

// Returns a pointer into rows_ that is only valid until the next FillPartitionList.
const PartitionRow* CPartitionDialog::SelectedRow() const {
    const auto* list = qobject_cast<QTreeWidget*>(Control(kList));
    const QTreeWidgetItem* item = list != nullptr ? list->currentItem() : nullptr;
    // The current item may be unselected; that counts as no selection.
    if (item == nullptr || !item->isSelected()) return nullptr;
    const int index = list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    // Maps the list position back to rows_ by index, with bounds checked so the note item (index 0
    // with empty rows_) gives null.
    return index >= 0 && size_t(index) < rows_.size() ? &rows_[size_t(index)] : nullptr;
}

void CPartitionDialog::UpdatePartitionButtons() {
    const PartitionRow* row = SelectedRow();
    const bool recovery = PartitionRecoveryFlag();
    const std::set<int> enabled =
        row != nullptr ? PartitionButtonsFor(row->state, recovery, services_.operations) : std::set<int>{};
    if (auto* decrypt = qobject_cast<QAbstractButton*>(Control(kPartitionDecryptButton))) {
        // With the recovery flag set and a normal-state row, the decrypt button offers recovery
        // instead.
        const bool recover = row != nullptr && row->state == volume::PARTST_NORMAL && recovery;
        decrypt->setText(Text(recover ? "!!!RECOVER!!!" : "CAP_0050_IDC_DECRYPT"));
    }
    // Every button in the range is disabled unless listed. With no selection the set is empty, so
    // all are disabled.
    for (int id = kFirstOperation; id <= kLastOperation; ++id) {
        if (QWidget* button = Control(id)) button->setEnabled(enabled.contains(id));
    }
}

void CPartitionDialog::RunOperation(int id) {
    CV_LOG(Log(), "User wants to %s selected partition\n", volume::PartitionOperationName(uint32_t(id)));
    const PartitionRow* row = SelectedRow();
    if (row == nullptr) {
        CV_LOG(Log(), "User did not select partition!\n");
        return;
    }
    // Re-checks the allowed set, because a command can arrive for a button that is not enabled;
    // such a command is ignored silently.
    if (!PartitionButtonsFor(row->state, PartitionRecoveryFlag(), services_.operations).contains(id)) return;
    CV_LOG(Log(), "Currently selected partion: <%s>\n", row->volumeName.c_str());
    // A copy, because the list rebuild right after perform replaces rows_.
    const PartitionRow selected = *row;
    if (services_.perform) services_.perform(id, selected, window());
    // The list is rebuilt after every attempt, whatever its outcome, so states and buttons reflect
    // the machine again.
    FillPartitionList();
}

// Each operation builds its own mount-manager lock for the device, and each mount dialog call
// creates its own FacadeMountDriver.
PartitionTools ProgramPartitionTools() {
    PartitionTools tools;
    tools.makeLock = [](const std::filesystem::path& device,
                        const std::string& volumeName) -> std::unique_ptr<volume::PartitionVolumeLock> {
        return std::make_unique<volume::MountManagerVolumeLock>(device, volumeName);
    };
    tools.mountDialog = [](QWidget* owner, const std::string& volumeName) {
        FacadeMountDriver driver;
        return ShowPartitionMountDialog(owner, volumeName, {}, driver);
    };
    return tools;
}

void ShowPartitionDialog(QWidget* owner, VirtualDriveOperations& drives, const PartitionTools& tools) {
    // The temporary dialog lives through DoModal, which is as long as the services hold their
    // reference to drives.
    CPartitionDialog(MachinePartitionServices(drives, tools)).DoModal(CPartitionDialog::kTemplate, owner);
}

}  // namespace cv::hub

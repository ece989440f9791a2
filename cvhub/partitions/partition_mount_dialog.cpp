/*
 * Drives the modal dialog that mounts an encrypted partition. The user fills in the key inputs and
 * picks a mount point; OK then opens the key packet, checks it against the partition and asks for
 * the mount. Everything beyond the widgets goes through the PartitionMountServices callbacks, and
 * an empty callback counts as a failure. After every command the OK button is re-evaluated, and on
 * destroy the typed password is wiped.
 */
#include "cvhub/partitions/partition_mount_dialog.h"

#include <QDialog>
#include <QLabel>

#include "cvhub/common/program_text.h"
#include "volume/keys/key_device.h"
#include "widgets/help_viewer.h"
#include "widgets/translation/lng_translate_dialog.h"

namespace cv::hub {
namespace {

// kOk is also the dialog result that Show treats as "mounted".
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kHelp = 9;

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

CPartitionMountDialog::CPartitionMountDialog(std::string volumeName, std::string titleSuffix,
                                             PartitionMountServices services)
    : volumeName_(std::move(volumeName)), titleSuffix_(std::move(titleSuffix)), services_(std::move(services)) {}

int CPartitionMountDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            if (event.id == kOk) {
                // When OnOk fails the dialog stays open, so the user can correct the key or the
                // mount point.
                if (OnOk()) EndDialog(kOk);
            } else if (event.id == kCancel) {
                EndDialog(kCancel);
            } else if (event.id == kHelp) {
                volume::ShowHtmlHelp(window(), ProgramText("STR_HELP_FILE"), "5.4.html", 0);
            } else if (event.id == kBrowseMountPoint) {
                BrowseMountPoint();
            } else {
                // Every other id goes to the key controls, which handle the file, token and
                // password fields.
                key_.OnCommand(event.id);
            }
            UpdateButtons();
            return 0;
        case DialogMessage::kSysClose: EndDialog(kCancel); return 0;
        case DialogMessage::kDestroy: key_.WipePassword(); return 0;
        default: return 0;
    }
}

void CPartitionMountDialog::Init() {
    volume::LngTranslateDialog(Form(), kTemplate);
    if (!titleSuffix_.empty()) {
        window()->setWindowTitle(window()->windowTitle() + " " + QString::fromStdString(titleSuffix_));
    }
    // Whether a token can be chosen depends on the key device query. The callback keeps OK in step
    // with changes the key controls make on their own.
    key_.Bind(Form(), kNewKeyIds, volume::QueryKeyDevice(nullptr, nullptr), [this] { UpdateButtons(); });
    // The mount point is chosen each time, whatever letter the partition had.
    if (auto* text = qobject_cast<QLabel*>(Control(kMountPointText))) text->clear();
    UpdateButtons();
}

void CPartitionMountDialog::UpdateButtons() {
    if (QWidget* ok = Control(kOk)) ok->setEnabled(PartitionKeyComplete(key_.Inputs()) && !mountPoint_.empty());
}

void CPartitionMountDialog::BrowseMountPoint() {
    CV_LOG(Log(), "Mount: Browse for mount point\n");
    std::string chosen;
    // A missing chooser, a cancel or an empty choice leaves the previous mount point unchanged.
    if (!services_.chooseMountPoint || !services_.chooseMountPoint(window(), chosen) || chosen.empty()) return;
    mountPoint_ = chosen;
    if (auto* text = qobject_cast<QLabel*>(Control(kMountPointText))) text->setText(QString::fromStdString(chosen));
}

bool CPartitionMountDialog::OnOk() {
    if (!PartitionKeyComplete(key_.Inputs()) || mountPoint_.empty()) return false;
    // The packet is opened into this locked buffer, which is released when OnOk returns, whether
    // or not the mount succeeds.
    volume::CSecureMemory buffer(sizeof(volume::PartitionKeyPacket));
    if (buffer.data() == nullptr) {
        ShowPartitionError("STR_NO_MEMORY");
        return false;
    }
    auto& packet = *static_cast<volume::PartitionKeyPacket*>(buffer.data());
    if (!key_.OpenPacket(packet, {})) return false;
    // Scramble flags 0 apply the scrambler; a partition encrypted without it takes 1.
    const bool fits = services_.checkKey && (services_.checkKey(packet, 0) || services_.checkKey(packet, 1));
    if (!fits) {
        ShowPartitionError("STR_PART_INVKEY");
        return false;
    }
    // A missing mount callback counts as a failure, so the dialog stays open.
    return services_.mount && services_.mount(volumeName_, packet, mountPoint_);
}

}  // namespace cv::hub

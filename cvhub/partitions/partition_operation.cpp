/*
 * Runs a partition encryption, decryption or re-encryption once its keys are open. It fills a
 * PartitionCryptRequest from the target and the services, prepares the job, and shows the progress
 * dialog that drives it. It then closes the job and turns the results into a return value and
 * messages. The job is closed on every path after Prepare.
 */
#include "cvhub/partitions/partition_operation.h"

#include "client/partition/partition_names.h"
#include "cvhub/common/program_text.h"
#include "cvhub/partitions/partition_progress_dialog.h"
#include "volume/partition/partition_progress.h"
#include "volume/helpers/message_boxes.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// An encrypted partition shows no label of its own: the list shows the one
// it has as its encryption starts.
void KeepLabel(const PartitionTarget& target, const PartitionOperationServices& services) {
    volume::MountPoint mountPoint;
    mountPoint.Parse(target.mountPath.c_str());
    volume::SaveVolumeLabel(target.volumeName, target.device, mountPoint.GetDriveIndex(), services.stateFolder);
}

}  // namespace

bool RunPartitionCrypt(QWidget* owner, const PartitionTarget& target, uint32_t operation,
                       const volume::PartitionKeyPacket& key, const volume::PartitionKeyPacket* oldKey, bool background,
                       const PartitionOperationServices& services) {
    volume::PartitionCryptRequest request;
    request.volumeName = target.volumeName;
    request.device = target.device;
    request.operation = operation;
    request.key = &key;
    request.oldKey = oldKey;
    request.background = background;
    request.stateFolder = services.stateFolder;
    request.fileSectorSize = services.fileSectorSize;
    request.lock = services.lock;
    request.chunkSectors = services.chunkSectors;

    volume::PartitionCryptJob job;
    // Keys, lock and recorded state are settled before the dialog shows: a
    // refusal changes nothing and leaves the operation dialog open.
    const volume::PartitionCryptError prepared = job.Prepare(request);
    if (prepared != volume::PartitionCryptError::kNone) {
        job.Close();
        CV_LOG(Log(), "Partition crypt non-successfully completed\n");
        ShowPartitionError(volume::PartitionCryptErrorText(prepared));
        return false;
    }
    // Only an encryption that starts from the normal state saves the label; resumed runs and the
    // other operations do not.
    if (operation == volume::kPartitionEncrypt && target.state == volume::PARTST_NORMAL) KeepLabel(target, services);
    CV_LOG(Log(), "Everything seems to be okay, launching progress dialog (it owns crypt thread)\n");
    CPartitionProgressDialog progress(job, operation, services.clock);
    const int outcome = progress.DoModal(CPartitionProgressDialog::kTemplate, owner);
    // Whether the mount service took over is read before Close; it decides the information box at
    // the end.
    const bool handedOver = job.handingOver() && job.finished();
    const volume::PartitionCryptError closed = job.Close();
    // A failed progress outcome reports the progress dialog's own error. Otherwise a Close error
    // is reported even when the run itself finished.
    if (outcome == kPartitionFailed || closed != volume::PartitionCryptError::kNone) {
        CV_LOG(Log(), "Partition crypt aborted\n");
        const volume::PartitionCryptError failure = outcome == kPartitionFailed ? progress.failure() : closed;
        ShowPartitionError(volume::PartitionCryptErrorText(failure));
        return false;
    }
    // Any outcome other than done or cancelled ends with false and no message box.
    if (outcome != kPartitionDone && outcome != kPartitionCancelled) {
        CV_LOG(Log(), "Partition crypt non-successfully completed\n");
        return false;
    }
    CV_LOG(Log(), "Partition crypt successfully completed\n");
    // A cancelled run also returns true, since the work done so far is kept.
    if (handedOver) {
        volume::ShowBox({ProgramText("STR_IDLE_PARTITION_CAN_BE_MOUNTED"), volume::kProductName,
                         volume::BoxIcon::kInformation, volume::BoxButtons::kOk});
    }
    return true;
}

}  // namespace cv::hub

/*
 * Decides which mount failures may be retried read-only and builds the question for them. Running
 * out of room for the record gets its own text. A damaged image gets a text naming the lost size
 * and the first lost byte when a loss of more than zero bytes is known, and a generic text
 * otherwise.
 */
#include "cvhub/mount/read_only_offer.h"

#include "client/drives/drive_status.h"
#include "cvhub/common/program_text.h"
#include "volume/algorithms/byte_size.h"
#include "volume/helpers/text_arguments.h"

namespace cv::hub {
namespace {

constexpr char kDamagedEnglish[] =
    "This image file lost %s of its data while no disk of it was mounted, the first at byte %u of the file. "
    "Its disk can only be mounted read-only now: copy off the files that are still whole (a file with lost "
    "parts fails to read). Mount it read-only?";

}  // namespace

bool OffersReadOnlyMount(int status) {
    return status == volume::kDriveImageDamaged || status == volume::kDriveNoRoomForRecord;
}

std::string ReadOnlyMountQuestion(int status, const std::optional<volume::ImageLoss>& loss) {
    if (status == volume::kDriveNoRoomForRecord) return ProgramText("STR_MOUNT_NO_RECORD_ROOM");
    if (!loss || loss->bytes == 0) return ProgramText("STR_MOUNT_DAMAGED_UNTOLD");
    return volume::FormatTextArguments(
        ProgramText("STR_MOUNT_DAMAGED"), kDamagedEnglish,
        {volume::TextArg(volume::FormatByteSize(16, loss->bytes)), volume::NumberArg(loss->first)});
}

}  // namespace cv::hub

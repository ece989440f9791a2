/*
 * Holds the rules the partition dialogs share: when key inputs are complete, when the background
 * box is offered, how progress figures are formatted, and which text keys each operation uses. It
 * also maps a crypt error to a dialog outcome and shows the error box.
 */
#include "cvhub/partitions/partition_operation_rules.h"

#include <algorithm>

#include "cvhub/common/program_text.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/paths.h"
#include "volume/partition/partition_progress.h"
#include "volume/recrypt/recrypt_progress.h"

namespace cv::hub {

bool PartitionKeyComplete(const PartitionKeyInputs& inputs) {
    // From a file with a name and no password: complete. From a token with no object selected:
    // incomplete, whatever the password.
    const bool source = inputs.fromFile ? inputs.fileNamed : inputs.objectSelected;
    return source && (!inputs.usePassword || inputs.passwordFilled);
}

bool OfferBackgroundBox(uint32_t operation, uint64_t recordedCount) {
    return operation == volume::kPartitionEncrypt && recordedCount == 0;
}

PartitionProgressTexts ProgressTexts(uint64_t done, uint64_t total, uint32_t sectorSize, uint64_t elapsedMs,
                                     uint64_t doneThisRun) {
    PartitionProgressTexts texts;
    texts.elapsed = volume::FormatElapsedTime(elapsedMs);
    // Once done passes total, left stays at 0 instead of wrapping around.
    const uint64_t left = total > done ? total - done : 0;
    // The remaining time is estimated only from sectors done in this run, so it stays empty until
    // the first ones are done.
    if (doneThisRun != 0) {
        texts.remaining = volume::FormatElapsedTime(volume::RecryptRemainingMs(elapsedMs, doneThisRun, left));
    }
    // A count below 2^32 times a sector size below 2^16 fits 64 bits; the
    // percent is taken in 128 bits so that no total can overflow it.
    const uint64_t percent =
        total != 0 ? uint64_t(static_cast<unsigned __int128>(std::min(done, total)) * 100 / total) : 0;
    texts.percent = std::to_string(percent);
    // Example: 4096 sectors of 512 bytes is 2097152 bytes, and shifting right by 20 gives 2 MiB.
    texts.mebibytes = std::to_string(uint64_t(static_cast<unsigned __int128>(done) * sectorSize >> 20));
    return texts;
}

const char* ProgressTitleKey(uint32_t operation) {
    switch (operation) {
        case volume::kPartitionDecrypt: return "STR_PART_DECRYPTING";
        case volume::kPartitionReencrypt: return "STR_PART_RECRYPTING";
        default: return "STR_PART_ENCRYPTING";
    }
}

const char* CancelMessageKey(uint32_t operation) {
    return operation == volume::kPartitionEncrypt ? "STR_PART_CANCEL" : "STR_PART_REAL_CANCEL";
}

PartitionOutcome OutcomeOf(volume::PartitionCryptError error) {
    switch (error) {
        case volume::PartitionCryptError::kNone: return kPartitionDone;
        case volume::PartitionCryptError::kStopped: return kPartitionCancelled;
        default: return kPartitionFailed;
    }
}

void ShowPartitionError(const char* key) {
    // An empty key falls back to the generic write-failure text.
    if (*key == '\0') key = "STR_PART_WRITE_FAILED";
    volume::ShowBox({ProgramText(key), volume::kProductName, volume::BoxIcon::kError, volume::BoxButtons::kOk});
}

}  // namespace cv::hub

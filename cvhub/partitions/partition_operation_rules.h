#pragma once
// The rules of the partition operation dialogs (2423-2425) and of their
// progress dialog (2427), without widgets: when OK may be pressed, when the
// background box shows, the progress texts and the bar, what Cancel does and
// which message an outcome shows.
#include <cstdint>
#include <string>

#include "volume/partition/partition_crypt.h"

namespace cv::hub {

// One key source of an operation dialog: a key file or a token object, and
// an optional password.
struct PartitionKeyInputs {
    bool fromFile = true;
    bool fileNamed = false;
    bool objectSelected = false;
    bool usePassword = false;
    bool passwordFilled = false;
};

// A source is complete with its file named (or its object selected) and,
// with the password box ticked, a password typed.
bool PartitionKeyComplete(const PartitionKeyInputs& inputs);

// The background box is offered only for an encryption from the start:
// nothing recorded yet (a count of 0).
bool OfferBackgroundBox(uint32_t operation, uint64_t recordedCount);

struct PartitionProgressTexts {
    std::string elapsed;    // "hh:mm:ss", paused time left out
    std::string remaining;  // empty until a pace is known
    std::string percent;    // done x 100 / total
    std::string mebibytes;  // done x sector size / 2^20
};

// The texts for `done` of `total` sectors of `sectorSize` bytes, `elapsedMs`
// of running time in which `doneThisRun` sectors were done.
PartitionProgressTexts ProgressTexts(uint64_t done, uint64_t total, uint32_t sectorSize, uint64_t elapsedMs,
                                     uint64_t doneThisRun);

// Cancel is refused while a turn-back runs: it ends only done or failed.
inline bool CancelAllowed(bool turningBack) { return !turningBack; }

// The title of the progress dialog and the box shown after a cancel.
const char* ProgressTitleKey(uint32_t operation);
const char* CancelMessageKey(uint32_t operation);

// How the progress dialog ended.
enum PartitionOutcome : int { kPartitionDone = 1, kPartitionCancelled = 2, kPartitionFailed = 3 };

// The outcome of an engine result: done (also the hand-over), cancelled
// (stopped), failed (anything else).
PartitionOutcome OutcomeOf(volume::PartitionCryptError error);

// The error box of a message key, with the product name as caption; an
// empty key shows the write failure.
void ShowPartitionError(const char* key);

}  // namespace cv::hub

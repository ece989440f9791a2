#pragma once
// The steps of an image's re-encryption, and a seam through which a test
// sees each one as it is reached (to end the process there, as a crash
// would). The header rewrite at the end has steps of its own
// (header_write_steps.h).
#include "volume/helpers/step_seam.h"

namespace cv::volume {

enum class RecryptStep {
    kStateFileCreated,  // "<image>.recrypting" is in place, the folder synced
    kRecovered,         // the journal of a cut batch is settled
    kJournalWritten,    // a batch's journal is on stable storage
    kChunkWritten,      // one chunk of the batch written, not yet synced
    kImageSynced,       // the batch's sectors are on stable storage
    kCountWritten,      // the count after the batch is on stable storage
    kHeaderWritten,     // the new header block stands at the image's start
    kFilesRemoved,      // the state file and the journal are gone
};

using RecryptSeam = StepSeam<RecryptStep>;

}  // namespace cv::volume

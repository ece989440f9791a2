#pragma once
// The steps of a header rewrite, and a seam through which a test sees each
// one as it is reached (to end the process there, as a crash would).
#include "volume/helpers/step_seam.h"

namespace cv::volume {

enum class HeaderWriteStep {
    kJournalWritten,  // the journal is written and synced under its temporary name
    kJournalRenamed,  // renamed into place, the folder not yet synced
    kJournalDurable,  // the folder synced: the journal is on stable storage
    kBlockWritten,    // the new block written over the old one, not yet synced
    kBlockDurable,    // the block synced
    kBlockVerified,   // read back and checked; the journal is still there
};

using HeaderWriteSeam = StepSeam<HeaderWriteStep>;

}  // namespace cv::volume

#pragma once
// The steps of a partition's encryption, decryption or re-encryption in
// place, and a seam through which a test sees each one as it is reached
// (to end the process there, as a crash would).
#include "volume/helpers/step_seam.h"

namespace cv::volume {

enum class PartitionCryptStep {
    kLocked,          // the volume is held exclusively (the lock taken)
    kRecovered,       // the journal of a cut chunk is settled and removed
    kDigestsSaved,    // a fresh start: the progress file holds count 0 and the key digests
    kJournalWritten,  // a chunk's journal is on stable storage
    kChunkWritten,    // the chunk transformed and written, not yet synced
    kDeviceSynced,    // the chunk is on stable storage
    kCountWritten,    // the count after the chunk is on stable storage
    kFilesRemoved,    // the operation is complete: journal and progress file gone
};

using PartitionCryptSeam = StepSeam<PartitionCryptStep>;

}  // namespace cv::volume

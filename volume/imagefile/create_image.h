#pragma once
// Writing a new image into an open file: the header block, then the data
// area as the size mode asks.
#include <cstdint>

#include "platform/files/share_file.h"
#include "volume/image_crypt.h"
#include "volume/imagefile/image_progress.h"

namespace cv::volume {

// Size modes of the data area.
enum ImageSizeMode : int {
    kSizeVariable = 0,    // only the header is written now
    kSizeAllocate = 1,    // allocated (written as zeros when asked), of its full length
    kSizeRandomFill = 2,  // filled with encrypted random data
    kSizeSparse = 3,      // of its full length as a hole: reads as zeros, takes no room
};

// What failed of a creation, so that the caller can say which step it was.
enum class CreateImageFailure {
    kNone,
    kHeader,      // making, saving or writing the header block, or its context
    kDataArea,    // allocating or writing the zeros of the data area
    kRandomFill,  // no random bytes, or the random fill could not be written
    kCancelled,   // the progress callback answered false
};

// Writes the header of a new volume of `sectors` 512-byte sectors for the
// key material at the start of `file` (open for writing), then the data
// area by `sizeMode` (kSizeVariable or another value: the header alone). On
// success the context holds the volume's sector cipher and headerLength its
// header block's length. A false answer of `progress`, in any phase, cancels within
// one 64 KiB piece. Every failure is logged, destroys the context and
// returns false, with `failure` (when given) saying which step failed and
// the thread's last error that of a failed write; the partly written file is
// the caller's to delete. The random fill takes its random block from the
// default plug-in (GetRandomBytes).
bool CreateFileImage(const files::File& file, uint32_t sectors, int sizeMode, CryptGuid keyAlgo, CryptGuid dataAlgo,
                     const void* keyMaterial, uint32_t keyMaterialLength, CryptGuid hashAlgo,
                     ImageCryptContext* context, const ImageProgress& progress, bool writeZeros, uint32_t* headerLength,
                     CreateImageFailure* failure = nullptr);

}  // namespace cv::volume

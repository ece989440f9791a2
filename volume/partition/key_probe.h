#pragma once
// Whether a key opens a partition: the volume's start (whole sectors, at
// most the plain probe's 512 KiB, all below the fence of a handed-over
// encryption) decrypts under it to a plain one. The one check behind the
// operations' key check and the mount's: a boot sector's three bytes alone
// would pass a wrong key once in 2^24 tries.
#include <cstdint>

#include "platform/files/share_file.h"
#include "volume/image_crypt.h"
#include "volume/partition/volume_sectors.h"

namespace cv::volume {

enum class KeyProbe {
    kFits,        // the start decrypts to a plain one
    kWrongKey,    // it does not (or the key's cipher cannot be set up)
    kUnreadable,  // the start cannot be read whole
    kNoMemory,    // no locked memory for the start
};

// The volume's start the probe reads: whole sectors, at most 512 KiB.
uint32_t PlainProbeSectors(const VolumeGeometry& geometry);

// The probe with the key's scramble flags as they are in `key`.
KeyProbe ProbeKey(const files::File& volume, const VolumeGeometry& geometry, const ImageKeyMaterial& key);

// The probe with scramble flags 0 (the scrambler applied), then 1; the
// flags that fit go to `key`.
KeyProbe ProbeKeyScrambleFlags(const files::File& volume, const VolumeGeometry& geometry, ImageKeyMaterial& key);

}  // namespace cv::volume

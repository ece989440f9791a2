#pragma once
// The random values of a header: drawn for a new volume and again when a
// header is re-keyed.
#include "cvcipher/crypt_types.h"
#include "volume/image_header.h"

namespace cv::volume {

// Draws HeaderIV, MasterKeyIV, MasterKey and ScramblerIV from the plug-in that
// serves keyAlgo and, when all succeeded, writes them and the three algorithms
// into the header (HeaderAlgo = KeyAlgo = keyAlgo). With withDiskId a fresh
// DiskID is drawn too. Raises the header status on failure, leaving the
// header as it was.
void InstallFreshKeys(ImageHeader& header, const CryptGuid& keyAlgo, const CryptGuid& hashAlgo,
                      const CryptGuid& dataAlgo, bool withDiskId, bool logLengths);

}  // namespace cv::volume

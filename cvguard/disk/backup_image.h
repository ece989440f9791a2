#pragma once
// The image backup: an image file copied byte for byte to a backup file.
// The image is opened for reading and shared for reading only, so an image
// mounted writable (or being written anywhere else) is refused, and nothing
// writes it while it is copied. The copy goes into a new file beside the
// backup (mode 0600, never through a link), in chunks of 64 KiB (holes kept),
// is synced, and only then takes the backup's name, the folder synced after:
// an old backup stays whole until the new one is complete.
#include <cstdint>
#include <string>

#include "cvguard/disk/requester_identity.h"

inline constexpr uint32_t kBackupChunk = 64 * 1024;

// 0 or the Win32 error of the step that failed (logged). The names are those
// of the request ("\??\" or "\DosDevices\" in front of absolute paths). Both
// files are opened as `requester`; without one nothing is done (5).
uint32_t BackupImageFunc(const std::string& imageName, const std::string& backupName,
                         const RequesterIdentity* requester);

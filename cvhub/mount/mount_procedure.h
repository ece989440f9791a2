#pragma once
// What the mount dialog's Mount button does, in order: the image named, not
// under re-encryption, not of the legacy format, not mounted already; the
// mount point, the key sources, the password and the key material; the
// question about a file the user may not write; the mount; the decoy images
// for a key that does not open the image; the message of a failure, or the
// settings saved for the next time. Every refusal keeps the dialog open with
// the user's input as it was.
#include <cstdint>
#include <optional>
#include <string>

#include "cvhub/mount/mount_driver.h"
#include "cvhub/mount/mount_params.h"
#include "volume/keyinput/key_source_reader.h"

namespace cv::hub {

// The dialog's controls other than the key-source group.
struct MountForm {
    std::string imagePath;
    std::string mountPointText;
    bool readOnly = false;
    bool launchStartup = false;
};

enum class MountOutcome {
    kStay,           // the dialog stays open
    kMounted,        // the image (or a decoy) is mounted
    kResumeRecrypt,  // the user chose to continue the image's interrupted re-encryption
};

// Where the procedure puts the focus.
class MountView {
public:
    virtual ~MountView() = default;
    virtual void FocusImagePath() = 0;
    virtual void FocusMountPoint() = 0;
};

class MountProcedure {
public:
    MountProcedure(MountDriver& driver, const volume::KeySourceReader& keys, MountView& view, void* parent);

    MountOutcome Run(const MountForm& form);
    // The status of the last mount asked of the driver (-1 before one).
    int LastStatus() const { return status_; }
    // Whether the disk mounted last is a decoy.
    bool MountedDecoy() const { return decoy_; }
    // Where the last Run mounted a disk (a decoy's too); empty before a mount.
    const MountTarget& MountedAt() const { return mountedAt_; }
    // What the image itself was last mounted with (never a decoy's, never
    // the password); empty before a mount.
    const std::optional<MountParams>& MountedParams() const { return mounted_; }

private:
    MountOutcome Refuse(const char* logLine);

    MountDriver& driver_;
    const volume::KeySourceReader& keys_;
    MountView& view_;
    void* parent_;
    int status_ = -1;
    bool decoy_ = false;
    MountTarget mountedAt_;
    std::optional<MountParams> mounted_;
};

// The user may not write the file: it is mounted read-only or not at all.
bool IsReadOnlyForUser(const std::string& path);

}  // namespace cv::hub

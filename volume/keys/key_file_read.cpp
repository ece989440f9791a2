// The key file as a key source: its first 64 bytes, read without blocking on
// whatever the path names, with the boxes of an interactive build.
#include <string>
#include <string_view>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/helpers/disk_info.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_sources.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::volume {
namespace {

// Shared by the generic default case and by a cancelled insert-disk prompt, so both end with the
// same box.
constexpr const char* kReadError = "An error occurred during reading a key from the file.";

// Not-found and path-not-found share one status and not-ready has its own; any other error code
// becomes the generic file error.
uint32_t StatusOfError(uint32_t error) {
    switch (error) {
        case win32::kFileNotFound:
        case win32::kPathNotFound: return kKeyBuildFileNotFound;
        case win32::kNotReady: return kKeyBuildFileNotReady;
        default: return kKeyBuildFileError;
    }
}

// One try: kKeyBuildOk with the 64 bytes, or the file's status.
uint32_t TryRead(const char* path, uint8_t* key) {
    files::File file;
    size_t read = 0;
    // The file must already exist and is opened read-only with read sharing; the read at offset 0
    // runs only after a successful open, so error holds whichever step failed first.
    uint32_t error = files::File::Open(path, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, file);
    if (error == win32::kSuccess) error = file.ReadAt(0, key, kKeyPartSize, &read);
    // A file longer than kKeyPartSize still succeeds with its first kKeyPartSize bytes.
    if (error == win32::kSuccess && read == kKeyPartSize) return kKeyBuildOk;
    // Only the error code and the byte count are logged, never the key bytes.
    CV_LOG(ProgramLogger(), "File error: %d, read=%d\n", int(error), int(read));
    // A read that succeeds with fewer bytes, such as an empty or 63-byte file, leaves error at
    // success and becomes kKeyBuildFileShort.
    return error == win32::kSuccess ? kKeyBuildFileShort : StatusOfError(error);
}

void ShowError(const char* text, const char* caption) {
    ShowBox({text, caption != nullptr ? caption : kProductName, BoxIcon::kError, BoxButtons::kOk});
}

// Whether the medium the key file lies on (or would lie on) can be taken out.
bool OnRemovableMedium(const char* path) { return IsRemovableDrive(NearestExistingPath(path).string()); }

}  // namespace

uint32_t ReadKeyFile(const char* path, uint32_t buildFlags, const char* caption, uint8_t* key) {
    // A path of "/mnt/usb/key.bin" records "/mnt/usb"; a path with no slash records nothing.
    if (buildFlags & kKeyBuildRememberFolder) {
        const std::string_view text(path);
        const size_t slash = text.rfind('/');
        if (slash != std::string_view::npos) SetLastKeyDir(text.substr(0, slash));
    }
    for (;;) {
        const uint32_t status = TryRead(path, key);
        // Without kKeyBuildInteractive no box is shown and the first result is final.
        if (status == kKeyBuildOk || !(buildFlags & kKeyBuildInteractive)) return status;
        const bool missing = status == kKeyBuildFileNotFound || status == kKeyBuildFileNotReady;
        // Only a missing or not-ready file on removable media offers a retry; OK reads again, so
        // the prompt repeats until the read succeeds or the user cancels.
        if (missing && OnRemovableMedium(path)) {
            const int answer =
                ShowBox({"Insert the disk with authorization key.", caption != nullptr ? caption : kProductName,
                         BoxIcon::kError, BoxButtons::kOkCancel});
            if (answer == kIdOk) continue;
            // Cancel shows the generic read error, not the specific one, and returns the last
            // status.
            ShowError(kReadError, caption);
            return status;
        }
        // Every other failure gets exactly one box matching its status, then the loop ends.
        switch (status) {
            case kKeyBuildFileShort: ShowError("Specified file is too short to contain a key.", caption); break;
            case kKeyBuildFileNotFound: ShowError("Unable to find the file with key.", caption); break;
            case kKeyBuildFileNotReady:
                ShowError("An error occurred when trying to read from the file. Device is not ready.", caption);
                break;
            default: ShowError(kReadError, caption); break;
        }
        return status;
    }
}

}  // namespace cv::volume

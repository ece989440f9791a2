/*
 * The key page's Next without widgets. KeyPageNext wipes the request's key fields, then takes the
 * key mode, the password, the token object and the key file from the sources in that order,
 * stopping at the first refusal. The key file must open for reading and be a regular file, which
 * TestOpenKeyFile checks; ShowKeyFileError reports a failure. The random data dialog runs last,
 * and only when asked for.
 */
#include "cvhub/wizard/key_page_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "cvhub/common/program_text.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

// Errors reported when a key file is a folder or not a regular file; they have the same values as
// in the image file checks.
constexpr uint32_t kNamesFolder = 267;
constexpr uint32_t kNotRegularFile = 222;

CLogger& Log() { return volume::ProgramLogger(); }

void ClearKeyFields(volume::ImageCreateRequest& request) {
    request.passwordLength = 0;
    // passwordLength has just been zeroed, so the whole kRequestPasswordSize buffer is cleansed
    // instead of a measured length.
    if (request.password != nullptr) OPENSSL_cleanse(request.password, volume::kRequestPasswordSize);
    request.tokenObject.clear();
    request.keyFile.clear();
}

// The box for a key file that cannot be read.
void ShowKeyFileError(uint32_t error) {
    if (error == win32::kFileNotFound || error == win32::kPathNotFound) {
        volume::ShowErrorMessage(ProgramText("STR_FILE_NOT_FOUND"));
    } else if (error == win32::kNotReady) {
        volume::ShowErrorMessage(ProgramText("STR_DEVICE_NOT_READY"));
    } else {
        SetLastError(error);
        volume::ShowLastErrorMessage(ProgramText("STR_CANT_READ_FILEKEY"));
    }
}

}  // namespace

uint32_t TestOpenKeyFile(const std::string& path) {
    // Not blocking on a FIFO: it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The errno from open becomes a Win32 error for the box.
    if (fd < 0) return Win32ErrorFromErrno(errno);
    struct stat info {};
    // fstat on the open descriptor judges the very file that was opened, not a path that could
    // name another entry by now.
    const int statted = ::fstat(fd, &info);
    ::close(fd);
    if (statted != 0) return win32::kGenFailure;
    if (S_ISDIR(info.st_mode)) return kNamesFolder;
    return S_ISREG(info.st_mode) ? win32::kSuccess : kNotRegularFile;
}

bool KeyPageNext(KeyPageSources& controls, volume::ImageCreateRequest& request, bool gatherRandom,
                 const std::function<bool()>& randomPoints) {
    ClearKeyFields(request);
    const uint32_t flags = controls.GetKeyMode(false);
    if (flags == 0) {
        CV_LOG(Log(), "Failed to get key mode\n");
        return false;
    }
    // A null password buffer refuses Next. GetPassword is called even when the password is not
    // chosen; it then leaves the buffer empty and succeeds.
    if (request.password == nullptr || !controls.GetPassword(request.password, volume::kRequestPasswordSize, false)) {
        CV_LOG(Log(),
               "Failed to get password (empty is 'text password' is not selected) from dialog: either internal "
               "error, password not filled in or password was not correctly confirmed\n");
        return false;
    }
    // strnlen caps the length at the buffer size when no terminator is found.
    request.passwordLength = uint32_t(::strnlen(request.password, volume::kRequestPasswordSize));
    // The token object is required only when flag 2, the electronic key, is set.
    if ((flags & 2) != 0 && !controls.GetSelectedObject(request.tokenObject)) {
        CV_LOG(Log(), "Failed to get key object name from dialog\n");
        return false;
    }
    if ((flags & 4) != 0) {
        request.keyFile = controls.GetKeyFileName();
        if (request.keyFile.empty()) {
            CV_LOG(Log(), "Failed to get key file name from dialog\n");
            return false;
        }
        // The key file is only opened as a test here, not read.
        if (const uint32_t error = TestOpenKeyFile(request.keyFile); error != win32::kSuccess) {
            ShowKeyFileError(error);
            return false;
        }
    }
    // The random data dialog appears only after every key check has passed. Cancelling it refuses
    // Next with the key fields already filled.
    if (gatherRandom && !randomPoints()) return false;
    CV_LOG(Log(), "User may now proceed to create page 5\n");
    return true;
}

}  // namespace cv::hub

/*
 * Destroys a file by overwriting its first block several times and then unlinking it. Wipe pins
 * the path with an O_PATH descriptor and checks on it that the file is regular. It then reopens
 * that same file through /proc/self/fd for exclusive writing, and OpenForWipe retries once after
 * adding the owner's write bit. Each pass fills the buffer through FillPass, writes it at offset 0
 * and flushes it. WipeAndDeleteFile wraps this by rejecting an empty name, logging failures and
 * setting the last error.
 */
#include "volume/helpers/file_wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cvcipher/crypt_api.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

// This is both the buffer's size and its alignment, as direct I/O needs; aligned_alloc also needs
// the size to be a multiple of the alignment, which 4096 is.
constexpr size_t kWipeBytes = 4096;
// Passes 0 and 1 use fixed patterns, and passes 2 to 7 use random bytes, which makes six random
// passes.
constexpr int kPasses = 8;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Pattern of one pass: zeros, 0xFF bytes, then random bytes.
uint32_t FillPass(int pass, uint8_t* buffer) {
    if (pass < 2) {
        std::memset(buffer, pass == 0 ? 0x00 : 0xFF, kWipeBytes);
        return win32::kSuccess;
    }
    return Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, buffer, kWipeBytes) == CRYPT_OK ? win32::kSuccess
                                                                                      : win32::kGenFailure;
}

// Opens the file held by pinned (an O_PATH descriptor) for exclusive writing,
// adding the owner's write bit to a read-only file of the caller's own.
uint32_t OpenForWipe(int pinned, files::File& file) {
    const std::string self = "/proc/self/fd/" + std::to_string(pinned);
    uint32_t error = files::File::Open(self, files::kWrite, files::kShareNone, files::Disposition::kOpenExisting, file);
    struct stat info {};
    // The retry happens only when the open was refused with access denied, the file belongs to the
    // effective user and its owner write bit is unset; otherwise the first result stands.
    if (error != win32::kAccessDenied || ::fstat(pinned, &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & S_IWUSR)) {
        return error;
    }
    if (::chmod(self.c_str(), (info.st_mode & 07777) | S_IWUSR) != 0) return error;
    error = files::File::Open(self, files::kWrite, files::kShareNone, files::Disposition::kOpenExisting, file);
    // The mode is restored only when the second open fails; after a successful open the added bit
    // stays on the file, which is about to be deleted.
    if (error != win32::kSuccess) ::chmod(self.c_str(), info.st_mode & 07777);
    return error;
}

uint32_t Wipe(const std::string& path) {
    // O_PATH needs no read or write permission, and the /proc/self/fd reopen reaches this same
    // file even if the path is renamed in between.
    const int pinned = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (pinned < 0) return Win32ErrorFromErrno(errno);
    struct stat info {};
    uint32_t error = ::fstat(pinned, &info) != 0 ? Win32ErrorFromErrno(errno)
                     : S_ISREG(info.st_mode)     ? win32::kSuccess
                                                 : win32::kAccessDenied;
    files::File file;
    if (error == win32::kSuccess) error = OpenForWipe(pinned, file);
    ::close(pinned);
    if (error != win32::kSuccess) return error;
    file.UseDirectIo();
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::aligned_alloc(kWipeBytes, kWipeBytes)));
    if (!buffer) return win32::kNotEnoughMemory;
    for (int pass = 0; pass < kPasses && error == win32::kSuccess; ++pass) {
        size_t done = 0;
        error = FillPass(pass, buffer.get());
        if (error == win32::kSuccess) error = file.WriteAt(0, buffer.get(), kWipeBytes, &done);
        // A short write counts as a failure, so a pass never succeeds without covering the whole
        // block.
        if (error == win32::kSuccess && done != kWipeBytes) error = win32::kWriteFault;
        if (error == win32::kSuccess) error = file.Flush();
    }
    // The buffer is cleared so the last random pattern does not stay in freed memory.
    std::memset(buffer.get(), 0, kWipeBytes);
    file.Close();
    if (error != win32::kSuccess) return error;
    // Unlinking goes by the path, not by the pinned file.
    return ::unlink(path.c_str()) == 0 ? win32::kSuccess : Win32ErrorFromErrno(errno);
}

}  // namespace

uint32_t WipeAndDeleteFile(std::string_view path) {
    const std::string name(path);
    // An empty name fails with invalid parameter without touching the file system.
    const uint32_t error = name.empty() ? win32::kInvalidParameter : Wipe(name);
    if (error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "WipeAndDeleteFile('%s') failed: %u\n", name.c_str(), error);
    }
    // The last error is also set on success, to 0.
    SetLastError(error);
    return error;
}

}  // namespace cv::volume

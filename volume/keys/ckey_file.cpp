/*
 * Implements CKeyFile, a key read from and written to a file path. Load reads the first
 * kKeyPartSize bytes of the file into locked memory, which is allocated on first use, and sets
 * loaded_ only when the full part arrived; GetHash and GetKeyData work only after that. Save
 * writes a temporary file and renames it over the path. Platform error codes become the load and
 * save statuses of the header.
 */
#include "volume/keys/ckey_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_mixing.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::volume {
namespace {

// Maps the file layer's Windows-style codes to load statuses; any code not listed is a plain
// failure.
uint32_t LoadStatusOfError(uint32_t error) {
    switch (error) {
        case win32::kFileNotFound:
        case win32::kPathNotFound: return kKeyLoadNotFound;
        case win32::kNotReady: return kKeyLoadNotReady;
        default: return kKeyLoadFailed;
    }
}

uint32_t SaveStatusOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return kKeySavePathNotFound;
        case EROFS: return kKeySaveWriteProtected;
        case ENOMEDIUM: return kKeySaveNotReady;
        default: return kKeySaveFailed;
    }
}

// Loops until every byte is written and retries writes interrupted by a signal; a zero-byte write
// counts as failure so the loop cannot spin.
bool WriteAll(int fd, const void* data, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < length;) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint32_t(n);
    }
    return true;
}

}  // namespace

CKeyFile::CKeyFile(const char* path) : path_(path != nullptr ? path : "") {
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos) SetLastKeyDir(std::string_view(path_).substr(0, slash));
}

CKeyFile::~CKeyFile() = default;

uint32_t CKeyFile::GetHash(const void* random, uint32_t randomSize, void* hash, uint32_t* hashSize) {
    if (!loaded_) return 1;
    return HashMixed(this, this->hash(), key_.data(), kKeyPartSize, random, randomSize, hash, hashSize);
}

uint32_t CKeyFile::Load() {
    // Cleared first so that a failed reload leaves no key usable, not even one loaded earlier.
    loaded_ = false;
    if (path_.empty()) return kKeyLoadFailed;
    if (key_.data() == nullptr && key_.Allocate(kKeyPartSize) == nullptr) return kKeyLoadNoMemory;
    files::File file;
    const uint32_t error =
        files::File::Open(path_, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, file);
    if (error != win32::kSuccess) return LoadStatusOfError(error);
    size_t read = 0;
    // Only the start of the file is read, so the rest of a longer file never is. A 10-byte file
    // gives kKeyLoadShort and an empty one kKeyLoadFailed.
    const uint32_t readError = file.ReadAt(0, key_.data(), kKeyPartSize, &read);
    if (readError != win32::kSuccess || read == 0) return kKeyLoadFailed;
    if (read < kKeyPartSize) return kKeyLoadShort;
    loaded_ = true;
    return kKeyLoadOk;
}

uint32_t CKeyFile::Save(const void* data, uint32_t length) {
    if (path_.empty() || (data == nullptr && length != 0)) return kKeySaveFailed;
    // A new file of mode 0600 beside the target, renamed over it once
    // written: nobody ever had the key file open at another mode, a replaced
    // one included.
    std::string temporary = path_ + ".XXXXXX";
    // mkostemp replaces the six X characters with a unique name and creates that file exclusively.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) return SaveStatusOfErrno(errno);
    // The file was made: from here on any failure is a write failure.
    if (!WriteAll(fd.get(), data, length) || ::fsync(fd.get()) != 0 ||
        ::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kKeySaveFailed;
    }
    return kKeySaveOk;
}

bool CKeyFile::Exists() {
    if (path_.empty()) return false;
    // O_PATH opens without read permission, so a file the user cannot read still counts as
    // existing.
    const UniqueFd fd(::open(path_.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    return fd.valid() && ::fstat(fd.get(), &info) == 0 && !S_ISDIR(info.st_mode);
}

const uint8_t* CKeyFile::GetKeyData() { return loaded_ ? key_.bytes() : nullptr; }

uint32_t CKeyFile::GetKeySize() { return kKeyPartSize; }

}  // namespace cv::volume

// Writing a header backup back over the start of an image: once what can be
// checked without a key holds, and once the header it replaces is saved.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/header_layout.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/headerfile/journal_place.h"
#include "volume/headerfile/replaced_header.h"
#include "volume/helpers/program_context.h"
#include "volume/recrypt/recrypt_state.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// Every image is whole sectors: a header block of them and its data area.
constexpr uint64_t kImageSector = 512;

CLogger& Log() { return ProgramLogger(); }

HeaderRestoreResult Refused(RestoreStatus status, uint32_t error) {
    CV_LOG(Log(), "Header not restored: reason %d, error %u\n", int(status), error);
    return {status, error, {}};
}

// The image's path as the user gave it, made absolute where it can be.
fs::path Absolute(const fs::path& image) {
    std::error_code error;
    fs::path absolute = fs::absolute(image, error);
    return error ? image : absolute;
}

// Opens the file the path itself names (a link is refused, not followed) for
// reading and writing without sharing; `owner` is its owner. The refusal, if any.
std::optional<HeaderRestoreResult> OpenTarget(const fs::path& image, files::File& file, uid_t& owner) {
    struct stat entry {};
    if (::lstat(image.c_str(), &entry) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return Refused(RestoreStatus::kTargetMissing, win32::kFileNotFound);
        if (error == EACCES) return Refused(RestoreStatus::kTargetReadOnly, win32::kAccessDenied);
        return Refused(RestoreStatus::kNotWritten, Win32ErrorFromErrno(error));
    }
    if (S_ISLNK(entry.st_mode)) return Refused(RestoreStatus::kTargetLink, win32::kStoppedOnSymlink);
    if (!S_ISREG(entry.st_mode)) return Refused(RestoreStatus::kTargetNotImage, win32::kAccessDenied);
    const uint32_t error = files::File::Open(image, files::kRead | files::kWrite, files::kShareNone,
                                             files::Disposition::kOpenExisting, file);
    switch (error) {
        case win32::kSuccess: break;
        case win32::kFileNotFound: return Refused(RestoreStatus::kTargetMissing, error);
        case win32::kSharingViolation: return Refused(RestoreStatus::kTargetInUse, error);
        case win32::kAccessDenied:
        case win32::kWriteProtect: return Refused(RestoreStatus::kTargetReadOnly, error);
        default: return Refused(RestoreStatus::kNotWritten, error);
    }
    // The entry looked at must be the file opened: a link put in its place
    // meanwhile is not followed either.
    struct stat opened {};
    if (::fstat(file.fd(), &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
        file.Close();
        return Refused(RestoreStatus::kTargetLink, win32::kStoppedOnSymlink);
    }
    owner = opened.st_uid;
    return std::nullopt;
}

}  // namespace

HeaderRestoreResult RestoreImageHeader(const fs::path& image, std::span<const uint8_t> block,
                                       const RestoreChoices& choices) {
    CV_LOG(Log(), "Restoring header...\n");
    if (!IsHeaderBlockLength(block.size())) return Refused(RestoreStatus::kCopyNotAHeader, win32::kInvalidData);
    files::File file;
    uid_t owner = 0;
    if (std::optional<HeaderRestoreResult> refused = OpenTarget(image, file, owner)) return *refused;
    // Half re-encrypted, the image's data are under two keys: an old header
    // over it would lose the ones already moved.
    if (IsRecryptionUnderWay(file.fd())) return Refused(RestoreStatus::kTargetRecrypting, win32::kBusy);
    uint64_t size = 0;
    if (const uint32_t error = file.Size(size); error != win32::kSuccess) {
        return Refused(RestoreStatus::kNotWritten, error);
    }
    if (size % kImageSector != 0) return Refused(RestoreStatus::kTargetNotImage, win32::kInvalidData);
    if (size < block.size()) return Refused(RestoreStatus::kTargetTooShort, win32::kHandleEof);

    detail::JournalPlace place;
    if (const uint32_t error = detail::LocateJournal(file.fd(), place); error != win32::kSuccess) {
        return Refused(RestoreStatus::kNotWritten, error);
    }
    // The header as it stands, a cut rewrite settled first: what the copy replaces.
    std::vector<uint8_t> current(block.size());
    size_t done = 0;
    if (const uint32_t error = ReadImageHeaderBlock(file, current.data(), current.size(), &done);
        error != win32::kSuccess || done != current.size()) {
        return Refused(RestoreStatus::kNotWritten, error != win32::kSuccess ? error : win32::kHandleEof);
    }
    const std::span<const uint8_t> headerIV = block.first(kHeaderIVLength);
    if (!choices.otherImage && !std::equal(headerIV.begin(), headerIV.end(), current.begin()) &&
        !detail::SavedHeaderBeginsWith(place, headerIV, owner)) {
        return Refused(RestoreStatus::kOtherImage, win32::kInvalidData);
    }

    detail::SavedHeader saved;
    if (const uint32_t error = detail::SaveReplacedHeader(place, current, saved); error != win32::kSuccess) {
        return Refused(RestoreStatus::kNotSaved, error);
    }
    // The writer compares what reached the image with the backup.
    if (const uint32_t error = RewriteImageHeaderBlock(file, block); error != win32::kSuccess) {
        // The saved header goes only when the image is seen to hold it still.
        std::vector<uint8_t> now(current.size());
        if (file.ReadAt(0, now.data(), now.size(), &done) == win32::kSuccess && now == current) {
            detail::RemoveSavedHeader(place, saved);
        }
        CV_LOG(Log(), "Failed to write or failed to write all the data\n");
        return Refused(RestoreStatus::kNotWritten, error);
    }
    HeaderRestoreResult result{RestoreStatus::kRestored, win32::kSuccess, Absolute(image).parent_path() / saved.name};
    CV_LOG(Log(), "Header restore successful; the header replaced is saved in '%s'\n", result.saved.c_str());
    return result;
}

fs::path PlannedHeaderSave(const fs::path& image) {
    const fs::path absolute = Absolute(image);
    const std::string name = absolute.filename().string();
    for (int number = 1; number <= detail::kMostSavedHeaders; ++number) {
        const fs::path candidate = absolute.parent_path() / detail::SavedHeaderName(name, number);
        struct stat entry {};
        if (::lstat(candidate.c_str(), &entry) != 0 && errno == ENOENT) return candidate;
    }
    return absolute.parent_path() / detail::SavedHeaderName(name, 1);
}

}  // namespace cv::volume

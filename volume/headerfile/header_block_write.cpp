#include "volume/headerfile/header_block_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/files/whole_io.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_journal.h"
#include "volume/headerfile/header_write_steps.h"
#include "volume/headerfile/journal_place.h"
#include "volume/image_log.h"

namespace cv::volume {
namespace {

using detail::JournalPlace;

uint32_t ErrnoError() { return Win32ErrorFromErrno(errno); }

// A journal of this writer's under a new random name: created afresh (never
// over an entry someone else put there), mode 0600 whatever the umask.
uint32_t CreateTemporary(const JournalPlace& place, std::string& journalName, UniqueFd& out) {
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string tag = detail::NewJournalTag();
        if (tag.empty()) return win32::kGenFailure;
        journalName = place.JournalName(detail::OpeningUser(), tag);
        const std::string temporary = journalName + kJournalTemporarySuffix;
        out.Reset(::openat(place.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
        if (out.valid()) return ::fchmod(out.get(), 0600) == 0 ? win32::kSuccess : ErrnoError();
        if (errno != EEXIST) break;
    }
    return ErrnoError();
}

// Step 1: the journal, durable under its own name, which it returns.
uint32_t WriteJournal(const JournalPlace& place, std::span<const uint8_t> journal, std::string& journalName) {
    UniqueFd fd;
    uint32_t error = CreateTemporary(place, journalName, fd);
    if (error != win32::kSuccess) return error;
    const std::string temporary = journalName + kJournalTemporarySuffix;
    error = files::WriteAllAt(fd.get(), journal, 0);
    if (error == win32::kSuccess && files::CurrentFileCalls().fsync(fd.get()) != 0) error = ErrnoError();
    fd.Reset();
    if (error == win32::kSuccess) {
        HeaderWriteSeam::Reach(HeaderWriteStep::kJournalWritten);
        if (::renameat2(place.folder.get(), temporary.c_str(), place.folder.get(), journalName.c_str(),
                        RENAME_NOREPLACE) != 0) {
            error = ErrnoError();
        }
    }
    if (error != win32::kSuccess) {
        ::unlinkat(place.folder.get(), temporary.c_str(), 0);
        return error;
    }
    HeaderWriteSeam::Reach(HeaderWriteStep::kJournalRenamed);
    error = detail::SyncFolder(place.folder.get());
    if (error == win32::kSuccess) HeaderWriteSeam::Reach(HeaderWriteStep::kJournalDurable);
    return error;
}

// Steps 2 and 3.
uint32_t WriteBlock(const files::File& image, std::span<const uint8_t> block, const HeaderBlockCheck& check) {
    size_t done = 0;
    uint32_t error = image.WriteAt(0, block.data(), block.size(), &done);
    if (error == win32::kSuccess && done != block.size()) error = win32::kWriteFault;
    if (error != win32::kSuccess) return error;
    HeaderWriteSeam::Reach(HeaderWriteStep::kBlockWritten);
    if ((error = image.FlushData()) != win32::kSuccess) return error;
    HeaderWriteSeam::Reach(HeaderWriteStep::kBlockDurable);
    std::vector<uint8_t> readBack(block.size());
    if ((error = image.ReadAt(0, readBack.data(), readBack.size(), &done)) != win32::kSuccess) return error;
    if (done != block.size() || !std::equal(readBack.begin(), readBack.end(), block.begin()) ||
        (check && !check(readBack))) {
        return win32::kCrc;
    }
    HeaderWriteSeam::Reach(HeaderWriteStep::kBlockVerified);
    return win32::kSuccess;
}

// The old block back over a failed write; the journal stays when that fails
// too, so that the next reader settles the image.
void PutBack(const files::File& image, const JournalPlace& place, const std::string& journalName,
             std::span<const uint8_t> oldBlock) {
    size_t done = 0;
    if (image.WriteAt(0, oldBlock.data(), oldBlock.size(), &done) == win32::kSuccess && done == oldBlock.size() &&
        image.FlushData() == win32::kSuccess) {
        detail::RemoveEntry(place.folder.get(), journalName);
        return;
    }
    CV_LOG(ImageLogger(), "The old header block cannot be put back; the journal stays\n");
}

}  // namespace

uint32_t RewriteImageHeaderBlock(const files::File& image, std::span<const uint8_t> newBlock,
                                 const HeaderBlockCheck& check) {
    if (!IsHeaderBlockLength(newBlock.size())) return win32::kInvalidParameter;
    if (!image.is_open() || !(image.access() & files::kWrite)) return win32::kAccessDenied;
    JournalPlace place;
    if (const uint32_t error = detail::LocateJournal(image.fd(), place); error != win32::kSuccess) return error;

    // An earlier rewrite cut off is settled first; a journal that cannot be
    // is not overwritten.
    const detail::JournalOutcome earlier = detail::SettleHeaderJournal(image, place).outcome;
    if (earlier == detail::JournalOutcome::kLeftAlone || earlier == detail::JournalOutcome::kReadOldBlock) {
        return win32::kAlreadyExists;
    }
    std::vector<uint8_t> oldBlock(newBlock.size());
    size_t done = 0;
    if (const uint32_t error = image.ReadAt(0, oldBlock.data(), oldBlock.size(), &done); error != win32::kSuccess) {
        return error;
    }
    if (done != oldBlock.size()) return win32::kHandleEof;

    const std::vector<uint8_t> journal = EncodeHeaderJournal(oldBlock, newBlock);
    if (journal.empty()) return win32::kNotEnoughMemory;
    std::string journalName;
    if (const uint32_t error = WriteJournal(place, journal, journalName); error != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Header journal cannot be written: %u\n", error);
        // A journal renamed into place but not known durable still holds the
        // old block the image holds: the next reader settles it.
        return error;
    }
    if (const uint32_t error = WriteBlock(image, newBlock, check); error != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Header block write failed: %u\n", error);
        PutBack(image, place, journalName, oldBlock);
        return error;
    }
    // Success is reported only once the journal is gone; a journal that
    // cannot be removed sends the image back to the old block it also names.
    if (::unlinkat(place.folder.get(), journalName.c_str(), 0) != 0) {
        const uint32_t error = ErrnoError();
        CV_LOG(ImageLogger(), "Header journal cannot be removed: %u\n", error);
        PutBack(image, place, journalName, oldBlock);
        return error;
    }
    // Should the removal not last, the journal found again names the new
    // block the image holds, and the next reader removes it.
    if (detail::SyncFolder(place.folder.get()) != win32::kSuccess) {
        CV_LOG(ImageLogger(), "The folder of the header journal cannot be synced\n");
    }
    return win32::kSuccess;
}

}  // namespace cv::volume

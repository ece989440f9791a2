#include "volume/headerfile/header_block_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "volume/headerfile/journal_place.h"
#include "volume/image_log.h"

namespace cv::volume {
namespace detail {
namespace {

// The file-system uid the calling thread opens files with (the mount
// service's threads take the requester's on).
uid_t OpeningUser() { return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)); }

bool TrustedOwner(uid_t owner, uid_t imageOwner) {
    return owner == 0 || owner == imageOwner || owner == OpeningUser();
}

// The journal's bytes when it may be applied; logs why not otherwise.
bool ReadJournal(const files::File& image, const JournalPlace& place, std::vector<uint8_t>& bytes, bool& present) {
    const std::string name = place.JournalName();
    present = true;
    UniqueFd journal(::openat(place.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journal.valid()) {
        present = errno != ENOENT;
        if (present) CV_LOG(ImageLogger(), "Header journal '%s' cannot be opened: %d\n", name.c_str(), errno);
        return false;
    }
    struct stat info {}, imageInfo {};
    if (::fstat(journal.get(), &info) != 0 || ::fstat(image.fd(), &imageInfo) != 0) return false;
    if (!S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0600 || !TrustedOwner(info.st_uid, imageInfo.st_uid)) {
        CV_LOG(ImageLogger(), "Header journal '%s' is not applied: mode %o, owner %u\n", name.c_str(),
               unsigned(info.st_mode), unsigned(info.st_uid));
        return false;
    }
    if (info.st_size < 0 || uint64_t(info.st_size) > JournalSize(kMaxHeaderBlock)) {
        CV_LOG(ImageLogger(), "Header journal '%s' is not applied: %lld bytes\n", name.c_str(),
               static_cast<long long>(info.st_size));
        return false;
    }
    bytes.assign(size_t(info.st_size), 0);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(journal.get(), bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done != bytes.size()) {
        CV_LOG(ImageLogger(), "Header journal '%s' cannot be read\n", name.c_str());
        return false;
    }
    return true;
}

// The old block put back over a cut write; the journal goes once it is durable.
bool RollBack(const files::File& image, const JournalPlace& place, std::span<const uint8_t> oldBlock) {
    size_t written = 0;
    return image.WriteAt(0, oldBlock.data(), oldBlock.size(), &written) == win32::kSuccess &&
           written == oldBlock.size() && image.FlushData() == win32::kSuccess &&
           RemoveEntry(place.folder.get(), place.JournalName()) == win32::kSuccess;
}

}  // namespace

ImageStart ClassifyImageStart(std::span<const uint8_t> start, const HeaderJournalView& journal) {
    const size_t length = journal.newBlock.size();
    if (start.size() < length) return ImageStart::kUnrelated;
    start = start.first(length);
    if (std::equal(start.begin(), start.end(), journal.newBlock.begin())) return ImageStart::kNewBlock;
    if (std::equal(start.begin(), start.end(), journal.oldBlock.begin())) return ImageStart::kOldBlock;
    for (size_t i = 0; i < length; ++i) {
        if (start[i] != journal.oldBlock[i] && start[i] != journal.newBlock[i]) return ImageStart::kUnrelated;
    }
    return ImageStart::kCutWrite;
}

JournalSettlement SettleHeaderJournal(const files::File& image, const JournalPlace& place) {
    const std::string temporary = place.TemporaryName();
    if (::unlinkat(place.folder.get(), temporary.c_str(), 0) == 0) {
        CV_LOG(ImageLogger(), "Removed an unfinished header journal '%s'\n", temporary.c_str());
        SyncFolder(place.folder.get());
    }
    JournalSettlement settlement;
    std::vector<uint8_t> bytes;
    bool present = false;
    if (!ReadJournal(image, place, bytes, present)) {
        settlement.outcome = present ? JournalOutcome::kLeftAlone : JournalOutcome::kNone;
        return settlement;
    }
    const std::string name = place.JournalName();
    const std::optional<HeaderJournalView> journal = ParseHeaderJournal(bytes);
    settlement.outcome = JournalOutcome::kLeftAlone;
    if (!journal) {
        CV_LOG(ImageLogger(), "Header journal '%s' is damaged and not applied\n", name.c_str());
        return settlement;
    }
    std::vector<uint8_t> start(journal->newBlock.size());
    size_t done = 0;
    if (image.ReadAt(0, start.data(), start.size(), &done) != win32::kSuccess) done = 0;
    switch (ClassifyImageStart(std::span(start).first(done), *journal)) {
        case ImageStart::kNewBlock:
        case ImageStart::kOldBlock:
            if (RemoveEntry(place.folder.get(), name) != win32::kSuccess) {
                CV_LOG(ImageLogger(), "Header journal '%s' is settled but cannot be removed\n", name.c_str());
                return settlement;
            }
            CV_LOG(ImageLogger(), "Header journal '%s' settled\n", name.c_str());
            settlement.outcome = JournalOutcome::kSettled;
            return settlement;
        case ImageStart::kCutWrite:
            if ((image.access() & files::kWrite) && RollBack(image, place, journal->oldBlock)) {
                CV_LOG(ImageLogger(), "Header rewrite cut off: the old block of '%s' is back\n", name.c_str());
                settlement.outcome = JournalOutcome::kRolledBack;
                return settlement;
            }
            CV_LOG(ImageLogger(), "Header rewrite cut off: reading the old block of '%s'\n", name.c_str());
            settlement.outcome = JournalOutcome::kReadOldBlock;
            settlement.oldBlock.assign(journal->oldBlock.begin(), journal->oldBlock.end());
            return settlement;
        case ImageStart::kUnrelated:
            break;
    }
    CV_LOG(ImageLogger(), "Header journal '%s' does not match its image; both are left alone\n", name.c_str());
    return settlement;
}

}  // namespace detail

uint32_t ReadImageHeaderBlock(const files::File& image, void* buffer, size_t size, size_t* done) {
    detail::JournalSettlement settlement;
    detail::JournalPlace place;
    if (detail::LocateJournal(image.fd(), place) == win32::kSuccess) {
        settlement = detail::SettleHeaderJournal(image, place);
    }
    size_t read = 0;
    const uint32_t error = image.ReadAt(0, buffer, size, &read);
    if (settlement.outcome == detail::JournalOutcome::kReadOldBlock) {
        std::memcpy(buffer, settlement.oldBlock.data(), std::min(read, settlement.oldBlock.size()));
    }
    if (done) *done = read;
    return error;
}

}  // namespace cv::volume

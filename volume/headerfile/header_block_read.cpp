/*
 * Reads the start of an image after settling any header journal that an interrupted header rewrite
 * left beside it. ReadImageHeaderBlock locates the journal folder. SettleHeaderJournal then lists
 * the journals of trusted writers, removes their unfinished temporary files, and settles each
 * finished journal by comparing the image start with the journal's old and new blocks. A match
 * with either block only deletes the journal. A byte-wise mix of the two is a cut write: it is
 * rolled back to the old block when the image is open for writing, and otherwise the old block is
 * copied over the caller's read buffer. A journal that cannot be applied stops settlement, and the
 * image and journal are left as they are.
 */
#include "volume/headerfile/header_block_read.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Whose journals count: root's, the image owner's and the opening user's.
std::vector<uid_t> TrustedWriters(const files::File& image) {
    std::vector<uid_t> writers = ImageOwners(image.fd());
    writers.push_back(OpeningUser());
    return writers;
}

enum class JournalRead {
    kRead,      // bytes holds the journal
    kIgnored,   // not the file of the user its name gives: no journal of ours
    kUnusable,  // the writer's, but it cannot be applied
};

// The journal's bytes when it may be applied; logs why not otherwise.
JournalRead ReadJournal(const JournalPlace& place, const JournalName& journalName, std::vector<uint8_t>& bytes) {
    const std::string& name = journalName.name;
    // Whose the entry is decides before anything is opened: a file, link or
    // folder another user put under a trusted name is nobody's journal; a
    // link or folder of the writer's own is a journal that cannot be applied.
    const uid_t writer[] = {journalName.writer};
    uid_t owner = 0;
    switch (LookAtEntry(place.folder.get(), name, writer, &owner)) {
        case EntryTrust::kAbsent: return JournalRead::kIgnored;
        case EntryTrust::kIgnored:
            // An entry of the writer's own that is not a regular file cannot be applied; anyone
            // else's entry under that name is not treated as a journal.
            if (owner == journalName.writer) {
                CV_LOG(ImageLogger(), "Header journal '%s' is not applied: no regular file\n", name.c_str());
                return JournalRead::kUnusable;
            }
            CV_LOG(ImageLogger(), "Header journal '%s' is ignored: it belongs to uid %u\n", name.c_str(),
                   unsigned(owner));
            return JournalRead::kIgnored;
        case EntryTrust::kTrusted: break;
    }
    UniqueFd journal;
    if (const uint32_t opened = OpenTrustedEntry(place.folder.get(), name, writer, false, journal);
        opened != win32::kSuccess) {
        // An entry that disappeared between the look and the open counts as no journal at all.
        if (opened == win32::kFileNotFound) return JournalRead::kIgnored;  // none, or replaced since
        CV_LOG(ImageLogger(), "Header journal '%s' cannot be opened: %u\n", name.c_str(), opened);
        return JournalRead::kUnusable;
    }
    struct stat info {};
    if (::fstat(journal.get(), &info) != 0) return JournalRead::kUnusable;
    // Only a mode of exactly 0600 is accepted; any group, other or special bit makes the journal
    // unusable.
    if ((info.st_mode & 07777) != 0600) {
        CV_LOG(ImageLogger(), "Header journal '%s' is not applied: mode %o\n", name.c_str(), unsigned(info.st_mode));
        return JournalRead::kUnusable;
    }
    // The size is capped at the journal length for the largest header block before anything is
    // allocated.
    if (info.st_size < 0 || uint64_t(info.st_size) > JournalSize(kMaxHeaderBlock)) {
        CV_LOG(ImageLogger(), "Header journal '%s' is not applied: %lld bytes\n", name.c_str(),
               static_cast<long long>(info.st_size));
        return JournalRead::kUnusable;
    }
    bytes.assign(size_t(info.st_size), 0);
    size_t done = 0;
    // Retries on EINTR and stops at end of file or on error; a file that shrank after fstat ends
    // up short and is reported as unreadable.
    while (done < bytes.size()) {
        const ssize_t n = ::pread(journal.get(), bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done != bytes.size()) {
        CV_LOG(ImageLogger(), "Header journal '%s' cannot be read\n", name.c_str());
        return JournalRead::kUnusable;
    }
    return JournalRead::kRead;
}

// The old block put back over a cut write; the journal goes once it is durable.
bool RollBack(const files::File& image, const JournalPlace& place, const std::string& name,
              std::span<const uint8_t> oldBlock) {
    size_t written = 0;
    // The old block is written and flushed before the journal is removed, so a crash in between
    // leaves the journal to roll back again on the next read.
    return image.WriteAt(0, oldBlock.data(), oldBlock.size(), &written) == win32::kSuccess &&
           written == oldBlock.size() && image.FlushData() == win32::kSuccess &&
           RemoveEntry(place.folder.get(), name) == win32::kSuccess;
}

// Removes a temporary journal a writer left when it was cut off.
void RemoveUnfinished(const JournalPlace& place, const JournalName& temporary) {
    // Whatever the writer left there goes; nothing of anyone else's.
    const uid_t writer[] = {temporary.writer};
    uid_t owner = 0;
    // An absent entry, or one not owned by that writer, is left in place.
    if (LookAtEntry(place.folder.get(), temporary.name, writer, &owner) == EntryTrust::kAbsent ||
        owner != temporary.writer) {
        return;
    }
    if (::unlinkat(place.folder.get(), temporary.name.c_str(), 0) == 0) {
        CV_LOG(ImageLogger(), "Removed an unfinished header journal '%s'\n", temporary.name.c_str());
        // The folder is synced so that the removal survives a crash.
        SyncFolder(place.folder.get());
    }
}

// Settles the image against one journal.
JournalSettlement SettleOne(const files::File& image, const JournalPlace& place, const JournalName& journalName) {
    JournalSettlement settlement;
    std::vector<uint8_t> bytes;
    switch (ReadJournal(place, journalName, bytes)) {
        case JournalRead::kIgnored: return settlement;
        case JournalRead::kUnusable: settlement.outcome = JournalOutcome::kLeftAlone; return settlement;
        case JournalRead::kRead: break;
    }
    const std::string& name = journalName.name;
    const std::optional<HeaderJournalView> journal = ParseHeaderJournal(bytes);
    // From here on, every early return leaves the journal in place and reports kLeftAlone.
    settlement.outcome = JournalOutcome::kLeftAlone;
    if (!journal) {
        CV_LOG(ImageLogger(), "Header journal '%s' is damaged and not applied\n", name.c_str());
        return settlement;
    }
    std::vector<uint8_t> start(journal->newBlock.size());
    size_t done = 0;
    // A failed read counts as zero bytes, which classifies as unrelated.
    if (image.ReadAt(0, start.data(), start.size(), &done) != win32::kSuccess) done = 0;
    switch (ClassifyImageStart(std::span(start).first(done), *journal)) {
        case ImageStart::kNewBlock:
        case ImageStart::kOldBlock:
            // The image already holds one whole block, so the journal has nothing left to do; if
            // it cannot be removed, it stays and the outcome remains kLeftAlone.
            if (RemoveEntry(place.folder.get(), name) != win32::kSuccess) {
                CV_LOG(ImageLogger(), "Header journal '%s' is settled but cannot be removed\n", name.c_str());
                return settlement;
            }
            CV_LOG(ImageLogger(), "Header journal '%s' settled\n", name.c_str());
            settlement.outcome = JournalOutcome::kSettled;
            return settlement;
        case ImageStart::kCutWrite:
            // Rolling back needs write access; without it the image is not changed, and the reader
            // is given the old block instead.
            if ((image.access() & files::kWrite) && RollBack(image, place, name, journal->oldBlock)) {
                CV_LOG(ImageLogger(), "Header rewrite cut off: the old block of '%s' is back\n", name.c_str());
                settlement.outcome = JournalOutcome::kRolledBack;
                return settlement;
            }
            CV_LOG(ImageLogger(), "Header rewrite cut off: reading the old block of '%s'\n", name.c_str());
            settlement.outcome = JournalOutcome::kReadOldBlock;
            settlement.oldBlock.assign(journal->oldBlock.begin(), journal->oldBlock.end());
            return settlement;
        case ImageStart::kUnrelated: break;
    }
    CV_LOG(ImageLogger(), "Header journal '%s' does not match its image; both are left alone\n", name.c_str());
    return settlement;
}

}  // namespace

ImageStart ClassifyImageStart(std::span<const uint8_t> start, const HeaderJournalView& journal) {
    const size_t length = journal.newBlock.size();
    // An image start shorter than the new block is unrelated; the comparisons below index oldBlock
    // up to the new block's length, so both blocks must have that length.
    if (start.size() < length) return ImageStart::kUnrelated;
    start = start.first(length);
    if (std::equal(start.begin(), start.end(), journal.newBlock.begin())) return ImageStart::kNewBlock;
    if (std::equal(start.begin(), start.end(), journal.oldBlock.begin())) return ImageStart::kOldBlock;
    // For example, with an old block of AB and a new block of CD, a start of AD takes each byte
    // from one of them and is a cut write, while AX is unrelated.
    for (size_t i = 0; i < length; ++i) {
        if (start[i] != journal.oldBlock[i] && start[i] != journal.newBlock[i]) return ImageStart::kUnrelated;
    }
    return ImageStart::kCutWrite;
}

JournalSettlement SettleHeaderJournal(const files::File& image, const JournalPlace& place) {
    const std::vector<uid_t> writers = TrustedWriters(image);
    JournalSettlement settlement;
    for (const JournalName& name : FindJournals(place, writers)) {
        if (name.temporary) {
            RemoveUnfinished(place, name);
            continue;
        }
        JournalSettlement one = SettleOne(image, place, name);
        // A journal left alone, or an old block the caller must read, ends the walk at once;
        // otherwise the last settled or rolled-back outcome is kept, and ignored journals (kNone)
        // overwrite nothing.
        if (one.outcome == JournalOutcome::kLeftAlone || one.outcome == JournalOutcome::kReadOldBlock) return one;
        if (one.outcome != JournalOutcome::kNone) settlement = std::move(one);
    }
    return settlement;
}

}  // namespace detail

uint32_t ReadImageHeaderBlock(const files::File& image, void* buffer, size_t size, size_t* done) {
    detail::JournalSettlement settlement;
    detail::JournalPlace place;
    // When no journal folder can be located, the image is read as it stands.
    if (detail::LocateJournal(image.fd(), place) == win32::kSuccess) {
        settlement = detail::SettleHeaderJournal(image, place);
    }
    size_t read = 0;
    const uint32_t error = image.ReadAt(0, buffer, size, &read);
    if (settlement.outcome == detail::JournalOutcome::kReadOldBlock) {
        // Only the first min(read, old block size) bytes are replaced and the rest stay as read
        // from disk; the read's own error is still returned.
        std::memcpy(buffer, settlement.oldBlock.data(), std::min(read, settlement.oldBlock.size()));
    }
    if (done) *done = read;
    return error;
}

}  // namespace cv::volume

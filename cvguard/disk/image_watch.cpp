#include "cvguard/disk/image_watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cvguard/service_logger.h"

namespace {

using cv::volume::HeldRecord;

// The record file's bits go in pages of this many bytes.
constexpr uint64_t kPageBytes = 4096;
constexpr uint64_t kPageUnits = kPageBytes * 8;

uint32_t Log2(uint64_t value) {
    uint32_t shift = 0;
    while ((uint64_t{1} << shift) < value) ++shift;
    return shift;
}

struct FileRange {
    uint64_t begin;
    uint64_t end;
};

// Whether the file holds fewer blocks than its size: only then can it have holes.
bool Sparse(const struct stat& info) { return uint64_t(info.st_blocks) * 512 < uint64_t(info.st_size); }

// The holes of [begin, end) of the file, as the file system reports them.
std::vector<FileRange> HolesIn(int fd, uint64_t begin, uint64_t end) {
    std::vector<FileRange> holes;
    cv::volume::VisitHoles(fd, begin, end, [&](uint64_t from, uint64_t to) { holes.push_back({from, to}); });
    return holes;
}

// The unit of the watch: 4 KiB, or the block of the file system beneath where
// that is smaller, so that a hole (whole blocks) never splits a unit.
uint64_t UnitOf(int fd) {
    struct statvfs beneath {};
    uint64_t unit = 4096;
    if (::fstatvfs(fd, &beneath) == 0) {
        while (unit > 512 && unit > beneath.f_bsize) unit /= 2;
    }
    return unit;
}

}  // namespace

bool ImageWatch::Allocate(uint64_t extent) {
    recordShift_ = cv::volume::HeldRecordShiftFor(extent);
    return held_.Reset(EndUnit(extent)) && written_.Reset(EndUnit(extent)) &&
           recordUnits_.Reset((extent + (uint64_t{1} << recordShift_) - 1) >> recordShift_) &&
           dirtyPages_.Reset((EndUnit(extent) + kPageUnits - 1) / kPageUnits);
}

bool ImageWatch::WantsRecordFile(int fd, uint64_t capacity) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const uint64_t extent = std::max(capacity, uint64_t(info.st_size));
    const bool noAttributes = ::fgetxattr(fd, cv::volume::kHeldRecordName, nullptr, 0) < 0 && errno == ENOTSUP;
    return extent <= kMaxWatchedSize && (noAttributes || cv::volume::HeldRecordShiftFor(extent) > Log2(UnitOf(fd)));
}

void ImageWatch::LoadRecords(int fd, uint64_t size, const cv::volume::HeldRecords& records) {
    heldSize_ = std::max(size, records.HeldSize());
    // The record file's units are there already, unless counted in another
    // unit; those only the attribute names go to the record file too.
    const bool fileCurrent = records.fileHead && records.fileHead->unitShift == fileShift_;
    if (!records.VisitFile([&](uint64_t begin, uint64_t end) { MarkWritten(begin, end, !fileCurrent); })) {
        CVGUARD_LOG("The record file beside the image cannot be read: it is written afresh\n");
    }
    records.VisitAttribute([&](uint64_t begin, uint64_t end) {
        MarkWritten(begin, end, !written_.AllIn(FirstUnit(begin), EndUnit(end)));
    });
    if (!cv::volume::FindImageLoss(fd, records, loss_)) {
        CVGUARD_LOG("What the image file lost cannot be told from its records\n");
    } else if (loss_.bytes != 0) {
        lossLogged_ = true;
        CVGUARD_LOG(
            "The image file lost %llu bytes of data while no disk of it was mounted (the first at "
            "%llu): reads of them fail\n",
            static_cast<unsigned long long>(loss_.bytes), static_cast<unsigned long long>(loss_.first));
    }
    const bool same = records.attribute &&
                      cv::volume::EncodeHeldRecord(*records.attribute) == cv::volume::EncodeHeldRecord(BuildRecord());
    changes_ = same && (!recordFile_.valid() || fileCurrent) ? 0 : 1;
}

void ImageWatch::Start(int fd, cv::UniqueFd recordFile, uint64_t capacity, bool writable) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const uint64_t size = uint64_t(info.st_size);
    recordFile_ = std::move(recordFile);
    bool unreadable = false;
    const cv::volume::HeldRecords records = cv::volume::ReadHeldRecords(fd, recordFile_.get(), &unreadable);
    if (unreadable) CVGUARD_LOG("A record of what the image held cannot be read: it is written afresh\n");
    const uint64_t extent = std::max({capacity, size, records.HeldSize()});
    unit_ = UnitOf(fd);
    fileShift_ = Log2(unit_);
    if (extent > kMaxWatchedSize || !Allocate(extent)) {
        CVGUARD_LOG("The image file of %llu bytes is watched for its size only\n",
                    static_cast<unsigned long long>(extent));
        heldSize_ = mountedSize_ = size;
        recordFile_.Reset();
        return;
    }
    watching_ = true;
    writable_ = writable;
    mountedSize_ = size;
    sparse_ = Sparse(info);
    punchable_ = writable && (sparse_ || size < capacity);
    const std::vector<FileRange> holes = sparse_ ? HolesIn(fd, 0, size) : std::vector<FileRange>{};
    uint64_t at = 0;
    for (const FileRange& hole : holes) {
        MarkHeld(at, hole.begin);
        at = hole.end;
    }
    MarkHeld(at, size);
    LoadRecords(fd, size, records);
    for (uint64_t unit = 0; unit < recordUnits_.size(); ++unit) CompleteRecordUnit((unit << recordShift_) / unit_);
}

void ImageWatch::MarkHeld(uint64_t begin, uint64_t end) {
    if (begin < end) held_.SetRange(FirstUnit(begin), EndUnit(end));
}

void ImageWatch::MarkWritten(uint64_t begin, uint64_t end, bool toRecordFile) {
    MarkHeld(begin, end);
    if (begin >= end) return;
    written_.SetRange(FirstUnit(begin), EndUnit(end));
    if (toRecordFile) dirtyPages_.SetRange(FirstUnit(begin) / kPageUnits, (EndUnit(end) - 1) / kPageUnits + 1);
}

void ImageWatch::CompleteRecordUnit(uint64_t unit) {
    const uint64_t perRecordUnit = (uint64_t{1} << recordShift_) / unit_;
    const uint64_t index = unit / perRecordUnit;
    if (recordUnits_.Test(index)) return;
    const uint64_t first = index * perRecordUnit;
    if (written_.AllIn(first, std::min(first + perRecordUnit, written_.size())) && recordUnits_.Set(index)) ++changes_;
}

bool ImageWatch::Intact(int fd, bool write) {
    if (!watching_ || shrunk_) return !shrunk_;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return true;  // the transfer itself will tell
    sparse_ = Sparse(info);
    if (info.st_nlink == 0 && !deleted_.exchange(true)) {
        CVGUARD_LOG("The image file was deleted while its disk is mounted: writes to the disk fail\n");
    }
    if (write && info.st_nlink == 0) return false;
    const uint64_t held = mountedSize_;
    if (uint64_t(info.st_size) >= held) return true;
    if (!shrunk_.exchange(true)) {
        CVGUARD_LOG("The image file shrank from %llu to %llu bytes: every transfer of its disk fails\n",
                    static_cast<unsigned long long>(held), static_cast<unsigned long long>(info.st_size));
    }
    return false;
}

void ImageWatch::ReportLoss(const char* what, uint64_t at) {
    if (!lossLogged_.exchange(true)) {
        CVGUARD_LOG("The image file has %s at %llu where it held data: reads of it fail\n", what,
                    static_cast<unsigned long long>(at));
    }
}

bool ImageWatch::ZerosWhereHeld(const uint8_t* data, uint64_t begin, uint64_t stored) const {
    constexpr uint64_t kBlock = 512;
    for (uint64_t at = begin; at < stored; at += kBlock) {
        const size_t length = size_t(std::min(kBlock, stored - at));
        const uint8_t* block = data + (at - begin);
        if (block[0] == 0 && std::memcmp(block, block + 1, length - 1) == 0 && held_.Test(FirstUnit(at))) return true;
    }
    return false;
}

bool ImageWatch::Kept(int fd, const uint8_t* data, uint64_t begin, uint64_t stored, uint64_t end) {
    if (!watching_) return true;
    // Past the end of the file: zeros only where it never reached.
    if (stored < end && stored < heldSize_) {
        ReportLoss("its end", stored);
        return false;
    }
    // A file without holes has none to look for: space allocated but never
    // written (a new image's) reads as zeros and is no loss, though the file
    // system may list it among holes.
    if (!sparse_) return true;
    // Blocks and units start on 512-byte boundaries, so a hole in a held unit
    // of the range shows as a zeroed block of the range.
    if (!ZerosWhereHeld(data, begin, std::min(stored, end))) return true;
    for (const FileRange& hole : HolesIn(fd, begin, std::min(stored, end))) {
        if (held_.AnyIn(FirstUnit(hole.begin), EndUnit(hole.end))) {
            ReportLoss("a hole", hole.begin);
            return false;
        }
    }
    return true;
}

void ImageWatch::GrowTo(uint64_t end) {
    for (uint64_t held = mountedSize_; end > held && !mountedSize_.compare_exchange_weak(held, end);) {
    }
    for (uint64_t held = heldSize_; end > held;) {
        if (heldSize_.compare_exchange_weak(held, end)) {
            ++changes_;
            break;
        }
    }
}

void ImageWatch::Written(uint64_t begin, uint64_t end) {
    if (!watching_) return;
    GrowTo(end);
    for (uint64_t unit = FirstUnit(begin); unit < EndUnit(end); ++unit) {
        if (held_.Test(unit) && written_.Test(unit)) continue;
        held_.Set(unit);
        if (!written_.Set(unit)) continue;
        CompleteRecordUnit(unit);
        if (recordFile_.valid() && dirtyPages_.Set(unit / kPageUnits)) ++changes_;
    }
}

bool ImageWatch::ForgetBeforePunch(int fd, uint64_t begin, uint64_t end) {
    const uint64_t first = EndUnit(begin), last = FirstUnit(end);  // the units taken whole
    if (!watching_ || first >= last) return true;
    std::lock_guard held(recordLock_);
    const uint64_t coarseFirst = (first * unit_) >> recordShift_;
    const uint64_t coarseLast = ((last * unit_ - 1) >> recordShift_) + 1;
    // What the records on storage name was named here first (they are
    // loaded at the mount and written from here), so units named nowhere
    // here need no write.
    const bool named = written_.AnyIn(first, last);
    const bool coarseNamed = recordUnits_.AnyIn(coarseFirst, coarseLast);
    held_.ClearRange(first, last);
    written_.ClearRange(first, last);
    recordUnits_.ClearRange(coarseFirst, coarseLast);
    if (!writable_ || (!named && !coarseNamed)) return true;
    return ForgetInRecords(fd, first * unit_, last * unit_, coarseNamed);
}

bool ImageWatch::ForgetInRecords(int fd, uint64_t begin, uint64_t end, bool attribute) {
    if (recordFile_.valid()) {
        cv::volume::HeldRecordHead head;
        const cv::volume::RecordRead read = cv::volume::ReadHeldRecordHead(recordFile_.get(), head);
        if (read == cv::volume::RecordRead::kFailed) return false;
        if (read == cv::volume::RecordRead::kFound &&
            (!cv::volume::ForgetInHeldRecordFile(recordFile_.get(), head, begin, end) ||
             ::fdatasync(recordFile_.get()) != 0)) {
            return false;
        }
    }
    if (!attribute) return true;
    HeldRecord record;
    const cv::volume::RecordRead read = cv::volume::ReadHeldRecord(fd, record);
    if (read != cv::volume::RecordRead::kFound) return read != cv::volume::RecordRead::kFailed;
    record.Forget(begin, end);
    // fsync, not fdatasync: the attribute is the file's metadata.
    return cv::volume::WriteHeldRecord(fd, record) && ::fsync(fd) == 0;
}

ImageWatch::PendingRecord ImageWatch::WithoutForgotten(const PendingRecord& pending) const {
    PendingRecord kept = pending;
    for (uint64_t unit = 0; unit < kept.record.UnitCount(); ++unit) {
        if (kept.record.Written(unit) && !recordUnits_.Test(unit)) {
            kept.record.units[unit / 8] &= uint8_t(~(1u << (unit % 8)));
        }
    }
    for (PendingRecord::Page& page : kept.pages) {
        std::vector<uint8_t> now(page.bits.size());
        written_.CopyBytes(page.index * kPageUnits, now);
        for (size_t i = 0; i < now.size(); ++i) page.bits[i] &= now[i];
    }
    return kept;
}

HeldRecord ImageWatch::BuildRecord() const {
    HeldRecord record;
    record.heldSize = heldSize_;
    record.unitShift = recordShift_;
    record.units.assign((record.UnitCount() + 7) / 8, 0);
    for (uint64_t unit = 0; unit < record.UnitCount(); ++unit) {
        if (recordUnits_.Test(unit)) record.SetWritten(unit);
    }
    return record;
}

ImageWatch::PendingRecord ImageWatch::TakeRecord(uint64_t change) {
    PendingRecord pending{change, BuildRecord(), std::nullopt, {}};
    if (!recordFile_.valid()) return pending;
    pending.fileHead = cv::volume::HeldRecordHead{pending.record.heldSize, fileShift_};
    for (uint64_t page = 0; page < dirtyPages_.size(); ++page) {
        if (!dirtyPages_.Take(page)) continue;
        // Set again should the write fail: nothing is lost for a later one.
        PendingRecord::Page taken{page, std::vector<uint8_t>(kPageBytes)};
        written_.CopyBytes(page * kPageUnits, taken.bits);
        const uint64_t bytes = (pending.fileHead->UnitCount() + 7) / 8;
        taken.bits.resize(
            size_t(std::min<uint64_t>(kPageBytes, bytes > page * kPageBytes ? bytes - page * kPageBytes : 0)));
        if (!taken.bits.empty()) pending.pages.push_back(std::move(taken));
    }
    return pending;
}

bool ImageWatch::WriteRecords(int fd, const PendingRecord& pending, bool newest) {
    // The record file first: the attribute then never names more than it. A
    // record older than one written already gives its pages only (which a
    // newer one did not take), never its smaller held size.
    if (pending.fileHead) {
        if (newest && !cv::volume::WriteHeldRecordHead(recordFile_.get(), *pending.fileHead)) return false;
        for (const PendingRecord::Page& page : pending.pages) {
            if (!cv::volume::WriteHeldRecordBits(recordFile_.get(), page.index * kPageBytes, page.bits)) {
                return false;
            }
        }
    }
    if (!newest || cv::volume::WriteHeldRecord(fd, pending.record)) return true;
    // Where the file system keeps no attributes, or none this large (ENOSPC,
    // E2BIG: a small block holds the attributes of a file), the record file
    // alone guards; an attribute that does not fit says nothing of the
    // room on the disk.
    if (errno == ENOTSUP || errno == ENOSPC || errno == E2BIG) {
        if (!attributeRefused_) {
            attributeRefused_ = true;
            CVGUARD_LOG("The image's file system keeps no record in an attribute of it (%s)\n", std::strerror(errno));
        }
        return true;
    }
    return false;
}

std::optional<ImageWatch::PendingRecord> ImageWatch::RecordBeforeSync(bool closing) {
    if (!watching_ || !writable_) return std::nullopt;
    const uint64_t change = changes_;
    std::lock_guard held(recordLock_);
    if (recordFailed_ || change == recordedChange_) return std::nullopt;
    if (!closing && std::chrono::steady_clock::now() - recordedAt_ < kRecordInterval) return std::nullopt;
    return TakeRecord(change);
}

void ImageWatch::RecordAfterSync(int fd, const PendingRecord& pending) {
    std::lock_guard held(recordLock_);
    if (recordFailed_) return;
    // A punch since the record was taken made its units holes: the record
    // must not name them again.
    if (!WriteRecords(fd, WithoutForgotten(pending), pending.change > recordedChange_)) {
        recordFailed_ = true;
        CVGUARD_LOG(
            "The image's record of what it held cannot be written (%s): damage made while no disk of it "
            "is mounted will not be found\n",
            std::strerror(errno));
        return;
    }
    recordedChange_ = std::max(recordedChange_, pending.change);
    recordedAt_ = std::chrono::steady_clock::now();
}

bool ImageWatch::WriteRecordsNow(int fd) {
    if (!watching_ || !writable_) return true;
    std::lock_guard held(recordLock_);
    const uint64_t change = changes_;
    if (!WriteRecords(fd, TakeRecord(change), true)) return false;
    recordedChange_ = change;
    recordedAt_ = std::chrono::steady_clock::now();
    return true;
}

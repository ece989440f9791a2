#include "cvguard/disk/image_watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cvguard/service_logger.h"

namespace {

using cv::volume::HeldRecord;

struct FileRange {
    uint64_t begin;
    uint64_t end;
};

// Whether the file holds fewer blocks than its size: only then can it have holes.
bool Sparse(const struct stat& info) { return uint64_t(info.st_blocks) * 512 < uint64_t(info.st_size); }

// The holes of [begin, end) of the file, as the file system reports them.
std::vector<FileRange> HolesIn(int fd, uint64_t begin, uint64_t end) {
    std::vector<FileRange> holes;
    for (uint64_t at = begin; at < end;) {
        const off_t hole = ::lseek(fd, off_t(at), SEEK_HOLE);
        if (hole < 0 || uint64_t(hole) >= end) break;
        const off_t data = ::lseek(fd, hole, SEEK_DATA);
        const uint64_t holeEnd = data < 0 ? end : std::min(uint64_t(data), end);
        holes.push_back({uint64_t(hole), holeEnd});
        at = holeEnd;
    }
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

// The bytes of [begin, end) that lie in units the record says were written in full.
uint64_t RecordedBytesIn(const HeldRecord& record, uint64_t begin, uint64_t end) {
    uint64_t bytes = 0;
    const uint64_t size = uint64_t{1} << record.unitShift;
    for (uint64_t unit = begin >> record.unitShift; unit < record.UnitCount() && unit * size < end; ++unit) {
        if (record.Written(unit)) bytes += std::min(end, (unit + 1) * size) - std::max(begin, unit * size);
    }
    return bytes;
}

}  // namespace

bool ImageWatch::Allocate(uint64_t extent) {
    recordShift_ = cv::volume::HeldRecordShiftFor(extent);
    return held_.Reset(EndUnit(extent)) && written_.Reset(EndUnit(extent)) &&
           recordUnits_.Reset((extent + (uint64_t{1} << recordShift_) - 1) >> recordShift_);
}

void ImageWatch::Start(int fd, uint64_t capacity, bool writable) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const uint64_t size = uint64_t(info.st_size);
    HeldRecord record;
    const cv::volume::RecordRead read = cv::volume::ReadHeldRecord(fd, record);
    if (read == cv::volume::RecordRead::kMalformed || read == cv::volume::RecordRead::kFailed) {
        CVGUARD_LOG("The image's record of what it held cannot be read (%s): it is written afresh\n",
                    read == cv::volume::RecordRead::kMalformed ? "malformed" : std::strerror(errno));
    }
    const bool recorded = read == cv::volume::RecordRead::kFound;
    const uint64_t extent = std::max({capacity, size, recorded ? record.heldSize : 0});
    unit_ = UnitOf(fd);
    if (extent > kMaxWatchedSize || !Allocate(extent)) {
        CVGUARD_LOG("The image file of %llu bytes is watched for its size only\n",
                    static_cast<unsigned long long>(extent));
        heldSize_ = mountedSize_ = size;
        return;
    }
    watching_ = true;
    writable_ = writable;
    heldSize_ = std::max(size, recorded ? record.heldSize : 0);
    mountedSize_ = size;
    sparse_ = Sparse(info);
    const std::vector<FileRange> holes = sparse_ ? HolesIn(fd, 0, size) : std::vector<FileRange>{};
    uint64_t at = 0;
    for (const FileRange& hole : holes) {
        MarkHeld(at, hole.begin);
        at = hole.end;
    }
    MarkHeld(at, size);
    if (recorded) {
        const uint64_t unitBytes = uint64_t{1} << record.unitShift;
        for (uint64_t unit = 0; unit < record.UnitCount(); ++unit) {
            if (record.Written(unit)) MarkWritten(unit * unitBytes, std::min((unit + 1) * unitBytes, record.heldSize));
        }
        uint64_t lost = record.heldSize > size ? record.heldSize - size : 0;
        uint64_t first = lost != 0 ? size : UINT64_MAX;
        for (const FileRange& hole : holes) {
            if (const uint64_t bytes = RecordedBytesIn(record, hole.begin, hole.end); bytes != 0) {
                lost += bytes;
                first = std::min(first, hole.begin);
            }
        }
        if (lost != 0) {
            lossLogged_ = true;
            CVGUARD_LOG(
                "The image file lost %llu bytes of data while no disk of it was mounted (the first at "
                "%llu): reads of them fail\n",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(first));
        }
    }
    for (uint64_t unit = 0; unit < recordUnits_.size(); ++unit) CompleteRecordUnit((unit << recordShift_) / unit_);
    const bool same = recorded && cv::volume::EncodeHeldRecord(record) == cv::volume::EncodeHeldRecord(BuildRecord());
    changes_ = same ? 0 : 1;
}

void ImageWatch::MarkHeld(uint64_t begin, uint64_t end) {
    if (begin < end) held_.SetRange(FirstUnit(begin), EndUnit(end));
}

void ImageWatch::MarkWritten(uint64_t begin, uint64_t end) {
    MarkHeld(begin, end);
    if (begin < end) written_.SetRange(FirstUnit(begin), EndUnit(end));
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

bool ImageWatch::Kept(int fd, uint64_t begin, uint64_t stored, uint64_t end) {
    if (!watching_) return true;
    // Past the end of the file: zeros only where it never reached.
    if (stored < end && stored < heldSize_) {
        ReportLoss("its end", stored);
        return false;
    }
    if (!sparse_) return true;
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
        if (written_.Set(unit)) CompleteRecordUnit(unit);
    }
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

std::optional<ImageWatch::PendingRecord> ImageWatch::RecordBeforeSync() {
    if (!watching_ || !writable_) return std::nullopt;
    const uint64_t change = changes_;
    {
        std::lock_guard held(recordLock_);
        if (recordFailed_ || change == recordedChange_) return std::nullopt;
    }
    return PendingRecord{change, BuildRecord()};
}

void ImageWatch::RecordAfterSync(int fd, const PendingRecord& pending) {
    std::lock_guard held(recordLock_);
    if (recordFailed_ || pending.change <= recordedChange_) return;
    if (!cv::volume::WriteHeldRecord(fd, pending.record)) {
        recordFailed_ = true;
        CVGUARD_LOG(
            "The image's record of what it held cannot be written (%s): damage made while no disk of it "
            "is mounted will not be found\n",
            std::strerror(errno));
        return;
    }
    recordedChange_ = pending.change;
}

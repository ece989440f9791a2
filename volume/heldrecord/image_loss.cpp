/*
 * Finds what an image lost by comparing its records of what it held against the file's current
 * size and holes. ReadHeldRecords gathers the attribute record and the record file's head, leaving
 * out any that is malformed or unreadable. FindImageLoss then stats the image, counts the recorded
 * bytes past its end, and walks the holes with VisitHoles when the file may have any. Both steps
 * ask WrittenBytesIn, which takes the larger of the two records' counts for a range. HeldRecords
 * borrows the record file's descriptor, so it must stay open while these methods run.
 */
#include "volume/heldrecord/image_loss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"

namespace cv::volume {
namespace {

// Length of the intersection of [begin, end) and [from, to), or 0 when they do not meet; e.g.
// [5000, 9000) against [4096, 8192) gives 8192 - 5000 = 3192.
uint64_t Overlap(uint64_t begin, uint64_t end, uint64_t from, uint64_t to) {
    return std::min(end, to) > std::max(begin, from) ? std::min(end, to) - std::max(begin, from) : 0;
}

}  // namespace

bool VisitHoles(int fd, uint64_t begin, uint64_t end, const std::function<void(uint64_t, uint64_t)>& hole) {
    for (uint64_t at = begin; at < end;) {
        const off_t found = ::lseek(fd, off_t(at), SEEK_HOLE);
        // ENXIO means `at` is at or past the file's end, where no hole can start, so the walk ends
        // successfully.
        if (found < 0) return errno == ENXIO;
        // The implicit hole at the file's end is reported at the file's size, so a file without
        // holes stops here when `end` is its size.
        if (uint64_t(found) >= end) break;
        const off_t data = ::lseek(fd, found, SEEK_DATA);
        // ENXIO from SEEK_DATA means no data follows, so the hole runs to the file's end and is
        // clipped to `end`.
        if (data < 0 && errno != ENXIO) return false;
        const uint64_t holeEnd = data < 0 ? end : std::min(uint64_t(data), end);
        hole(uint64_t(found), holeEnd);
        at = holeEnd;
    }
    return true;
}

uint64_t HeldRecords::HeldSize() const {
    // A missing record counts as 0, so with neither record the held size is 0.
    return std::max(attribute ? attribute->heldSize : 0, fileHead ? fileHead->heldSize : 0);
}

void HeldRecords::VisitAttribute(const std::function<void(uint64_t, uint64_t)>& run) const {
    if (!attribute) return;
    const uint64_t size = uint64_t{1} << attribute->unitShift;
    for (uint64_t unit = 0; unit < attribute->UnitCount(); ++unit) {
        // Each written unit is reported alone, without merging neighbours; the last is clipped to
        // heldSize, e.g. heldSize 41060 with shift 12 gives unit 10 as [40960, 41060).
        if (attribute->Written(unit)) run(unit * size, std::min((unit + 1) * size, attribute->heldSize));
    }
}

bool HeldRecords::VisitFile(const std::function<void(uint64_t, uint64_t)>& run) const {
    if (!fileHead) return true;
    const HeldRecordHead head = *fileHead;
    return VisitWrittenUnits(file, head, 0, head.UnitCount(), [&](uint64_t first, uint64_t end) {
        // Unit runs become byte ranges, the end clipped to heldSize so a partial last unit is not
        // over-reported.
        run(first << head.unitShift, std::min(end << head.unitShift, head.heldSize));
    });
}

bool HeldRecords::WrittenBytesIn(uint64_t begin, uint64_t end, uint64_t& bytes) const {
    uint64_t coarse = 0, fine = 0;
    if (attribute) {
        const uint64_t size = uint64_t{1} << attribute->unitShift;
        // Starts at the unit holding `begin` and stops at the first unit starting at or past
        // `end`, or past the record's units.
        for (uint64_t unit = begin >> attribute->unitShift; unit < attribute->UnitCount() && unit * size < end;
             ++unit) {
            if (attribute->Written(unit)) coarse += Overlap(begin, end, unit * size, (unit + 1) * size);
        }
    }
    if (fileHead) {
        const HeldRecordHead head = *fileHead;
        // One past the unit holding end - 1; with shift 12, begin 4097 and end 12288 visit units 1
        // and 2. The end > begin test keeps an empty range from visiting anything.
        const uint64_t last = ((end - 1) >> head.unitShift) + 1;
        if (end > begin && !VisitWrittenUnits(file, head, begin >> head.unitShift, last, [&](uint64_t a, uint64_t b) {
                fine += Overlap(begin, end, a << head.unitShift, b << head.unitShift);
            })) {
            return false;
        }
    }
    // Both records describe the same bytes, so the larger count is taken rather than their sum,
    // which would count a byte twice.
    bytes = std::max(coarse, fine);
    return true;
}

HeldRecords ReadHeldRecords(int imageFd, int recordFile, bool* unreadable) {
    HeldRecords records;
    bool failed = false;
    HeldRecord attribute;
    switch (ReadHeldRecord(imageFd, attribute)) {
        case RecordRead::kFound: records.attribute = std::move(attribute); break;
        case RecordRead::kNone: break;
        case RecordRead::kMalformed:
        // A bad attribute is left out like a missing one, but is reported through `unreadable`.
        case RecordRead::kFailed: failed = true; break;
    }
    HeldRecordHead head;
    if (recordFile >= 0) {
        switch (ReadHeldRecordHead(recordFile, head)) {
            case RecordRead::kFound:
                records.fileHead = head;
                // The descriptor is kept only with a found head, so an empty record file is never
                // read for bits.
                records.file = recordFile;
                break;
            case RecordRead::kNone: break;
            case RecordRead::kMalformed:
            case RecordRead::kFailed: failed = true; break;
        }
    }
    if (unreadable != nullptr) *unreadable = failed;
    return records;
}

bool FindImageLoss(int imageFd, const HeldRecords& records, ImageLoss& out) {
    struct stat info {};
    if (::fstat(imageFd, &info) != 0) return false;
    const uint64_t size = uint64_t(info.st_size);
    ImageLoss loss;
    const uint64_t held = records.HeldSize();
    if (held > size) {
        // What the file held past its end counts only where a disk wrote it.
        if (!records.WrittenBytesIn(size, held, loss.pastEnd)) return false;
        loss.bytes = loss.pastEnd;
        // The past-end part starts at the current size; a hole found below it replaces this as the
        // first lost byte.
        loss.first = size;
    }
    // Holes are possible only in a file with fewer blocks than bytes.
    bool readable = true;
    // st_blocks counts 512-byte blocks, whatever the file system's block size.
    if (uint64_t(info.st_blocks) * 512 < size && !VisitHoles(imageFd, 0, size, [&](uint64_t begin, uint64_t end) {
            uint64_t bytes = 0;
            // The callback cannot stop the walk, so a failed read is remembered; `bytes` then
            // stays 0 and the whole call fails below.
            if (!records.WrittenBytesIn(begin, end, bytes)) readable = false;
            if (bytes == 0) return;
            // While bytes equals pastEnd no hole has lost anything yet, so this hole's start,
            // below the file's size, becomes the first lost byte.
            if (loss.bytes == loss.pastEnd) loss.first = begin;  // holes come in order
            loss.bytes += bytes;
        })) {
        return false;
    }
    if (!readable) return false;
    out = loss;
    return true;
}

std::optional<ImageLoss> FindImageLossAt(const char* path) {
    // O_NONBLOCK keeps the open from waiting when a FIFO sits at `path`.
    UniqueFd image(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!image.valid()) return std::nullopt;
    UniqueFd recordFile;
    // Its result is ignored; the loss is then judged from whatever records ReadHeldRecords finds.
    OpenHeldRecordFile(image.get(), false, false, recordFile);
    ImageLoss loss;
    if (!FindImageLoss(image.get(), ReadHeldRecords(image.get(), recordFile.get()), loss)) return std::nullopt;
    return loss;
}

}  // namespace cv::volume

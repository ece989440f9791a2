/*
 * Keeps the held record in a file beside the image: a head (magic, unit shift, held size) at
 * offset 0, then the unit bits, which may be left sparse. ReadHeldRecordHead accepts a head only
 * when the file's length matches it exactly. VisitWrittenUnits walks the bits, skipping holes, and
 * reports runs of written units. ForgetInHeldRecordFile clears the bits of a byte range one piece
 * at a time. OpenHeldRecordFile finds the file through the journal placement helpers: it opens an
 * entry only when the ownership check trusts it, and creates a new one only when none is there.
 * ForgetHeldRecords clears both the attribute and this file.
 */
#include "volume/heldrecord/held_record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/whole_io.h"
#include "volume/headerfile/journal_place.h"

namespace cv::volume {
namespace {

constexpr uint32_t kMagic = 0x52485643;  // "CVHR"
constexpr uint32_t kMaxShift = 62;
// The bits are read at most 1 MiB at a time, which bounds the buffer whatever the record's size.
constexpr size_t kReadPiece = size_t{1} << 20;  // bytes of bits read at once

uint64_t Get(const uint8_t* data, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{data[i]} << (8 * i);
    return value;
}

void Put(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
}

// Maps an error code onto errno: disk full becomes ENOSPC and anything else EIO. It returns false,
// so callers can write `ok || Fail(error)`.
bool Fail(uint32_t error) {
    errno = error == win32::kDiskFull ? ENOSPC : EIO;
    return false;
}

}  // namespace

RecordRead ReadHeldRecordHead(int fd, HeldRecordHead& out) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return RecordRead::kFailed;
    // An empty file has no record yet; this is not a damaged one.
    if (info.st_size == 0) return RecordRead::kNone;
    uint8_t fixed[kHeldRecordFileHead];
    const uint32_t read = files::ReadAllAt(fd, fixed, 0);
    // A file shorter than the head is malformed, not a read failure.
    if (read == win32::kHandleEof) return RecordRead::kMalformed;
    if (read != win32::kSuccess) return RecordRead::kFailed;
    const uint64_t shift = Get(fixed + 4, 4);
    if (Get(fixed, 4) != kMagic || shift < kMinHeldRecordFileShift || shift > kMaxShift) return RecordRead::kMalformed;
    HeldRecordHead head{Get(fixed + 8, 8), uint32_t(shift)};
    // The file must be exactly as long as the head says, so every bit the head names can be read.
    if (head.UnitCount() > kMaxHeldRecordFileUnits || uint64_t(info.st_size) != head.FileLength()) {
        return RecordRead::kMalformed;
    }
    out = head;
    return RecordRead::kFound;
}

bool VisitWrittenUnits(int fd, const HeldRecordHead& head, uint64_t first, uint64_t last,
                       const std::function<void(uint64_t, uint64_t)>& run) {
    // Units past the held size are never visited.
    last = std::min(last, head.UnitCount());
    std::vector<uint8_t> piece;
    // UINT64_MAX marks that no run is open.
    uint64_t open = UINT64_MAX;  // the first unit of the run being gathered
    // Unit `unit` is written or not: a run opens or closes there.
    const auto gather = [&](uint64_t unit, bool written) {
        if (written && open == UINT64_MAX) open = unit;
        if (!written && open != UINT64_MAX) {
            run(open, unit);
            open = UINT64_MAX;
        }
    };
    for (uint64_t byte = first / 8; byte * 8 < last;) {
        // Where the file is a hole no unit was written: skip to its data.
        // (ENXIO: no data past it; any other failure: read on).
        const off_t data = ::lseek(fd, off_t(kHeldRecordFileHead + byte), SEEK_DATA);
        uint64_t next = byte;
        if (data >= 0) next = std::max(byte, uint64_t(data) - kHeldRecordFileHead);
        // With no data left in the file, the scan jumps to the end.
        if (data < 0 && errno == ENXIO) next = (last + 7) / 8;
        // A skipped hole ends any open run at the hole's first unit, clamped to last.
        if (next > byte && open != UINT64_MAX) {
            run(open, std::min(byte * 8, last));
            open = UINT64_MAX;
        }
        byte = next;
        if (byte * 8 >= last) break;
        // Up to the next hole at most: a piece of a hole is all zeros.
        uint64_t length = std::min<uint64_t>(kReadPiece, (last + 7) / 8 - byte);
        // The piece is cut at the next hole only when the hole lies past the current byte. If
        // lseek fails, the full length is kept.
        if (const off_t hole = ::lseek(fd, off_t(kHeldRecordFileHead + byte), SEEK_HOLE);
            hole > off_t(kHeldRecordFileHead + byte)) {
            length = std::min(length, uint64_t(hole) - kHeldRecordFileHead - byte);
        }
        piece.resize(size_t(length));
        if (files::ReadAllAt(fd, piece, kHeldRecordFileHead + byte) != win32::kSuccess) return false;
        for (size_t i = 0; i < piece.size(); ++i) {
            const uint64_t base = (byte + i) * 8;
            // A byte whose eight units all lie in [first, last) is handled at once when it is all
            // zeros or all ones.
            const bool whole = base >= first && base + 8 <= last;
            if (whole && (piece[i] == 0 || piece[i] == 0xFF)) {
                gather(base, piece[i] != 0);  // the common bytes, all units alike
                continue;
            }
            // Otherwise each unit is taken on its own. With first = 3, byte 0 gives units 3 to 7.
            for (uint64_t unit = std::max(base, first); unit < std::min(base + 8, last); ++unit) {
                gather(unit, (piece[i] >> (unit % 8) & 1) != 0);
            }
        }
        byte += piece.size();
    }
    // A run still open at the end closes at last. Bits 1 to 3 of byte 0 set, with last = 8, give
    // run(1, 4).
    if (open != UINT64_MAX) run(open, last);
    return true;
}

bool WriteHeldRecordHead(int fd, const HeldRecordHead& head) {
    uint8_t fixed[kHeldRecordFileHead];
    Put(fixed, kMagic, 4);
    Put(fixed + 4, head.unitShift, 4);
    Put(fixed + 8, head.heldSize, 8);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Longer first, so that no reader finds a head whose bits the file lacks.
    if (uint64_t(info.st_size) < head.FileLength() && ::ftruncate(fd, off_t(head.FileLength())) != 0) return false;
    const uint32_t written = files::WriteAllAt(fd, fixed, 0);
    // On failure, errno comes from Fail, since WriteAllAt reports an error code instead.
    return written == win32::kSuccess || Fail(written);
}

bool WriteHeldRecordBits(int fd, uint64_t offset, std::span<const uint8_t> bits) {
    const uint32_t written = files::WriteAllAt(fd, bits, kHeldRecordFileHead + offset);
    return written == win32::kSuccess || Fail(written);
}

bool ForgetInHeldRecordFile(int fd, const HeldRecordHead& head, uint64_t begin, uint64_t end) {
    if (begin >= end) return true;
    const uint64_t first = begin >> head.unitShift;
    // The same rounding as HeldRecord::Forget. With shift 12, [0, 12289) clears units 0 to 3,
    // since last = (12288 >> 12) + 1 = 4.
    const uint64_t last = std::min(head.UnitCount(), ((end - 1) >> head.unitShift) + 1);
    std::vector<uint8_t> piece;
    for (uint64_t byte = first / 8; byte * 8 < last; byte += piece.size()) {
        // Up to the next hole at most: a piece of a hole is all zeros.
        uint64_t length = std::min<uint64_t>(kReadPiece, (last + 7) / 8 - byte);
        if (const off_t hole = ::lseek(fd, off_t(kHeldRecordFileHead + byte), SEEK_HOLE);
            hole > off_t(kHeldRecordFileHead + byte)) {
            length = std::min(length, uint64_t(hole) - kHeldRecordFileHead - byte);
        }
        piece.resize(size_t(length));
        const uint64_t at = kHeldRecordFileHead + byte;
        if (const uint32_t read = files::ReadAllAt(fd, piece, at); read != win32::kSuccess) return Fail(read);
        // Only the bits inside the range are cleared; the rest of each byte is written back
        // unchanged.
        for (uint64_t unit = std::max(first, byte * 8); unit < std::min(last, (byte + piece.size()) * 8); ++unit) {
            piece[size_t(unit / 8 - byte)] &= uint8_t(~(1u << (unit % 8)));
        }
        // Each piece is written back before the next one is read.
        if (!WriteHeldRecordBits(fd, byte, piece)) return false;
    }
    return true;
}

uint32_t OpenHeldRecordFile(int imageFd, bool write, bool create, UniqueFd& out) {
    detail::JournalPlace place;
    // The record file lives where the journal is placed, named after the image.
    if (const uint32_t located = detail::LocateJournal(imageFd, place); located != win32::kSuccess) return located;
    const std::string name = place.imageName + kHeldRecordFileSuffix;
    const std::vector<uid_t> owners = detail::ImageOwners(imageFd);
    // The entry is checked against the image's owners. A trusted entry is opened, an ignored one
    // is refused, and only an absent one may be created.
    switch (detail::LookAtEntry(place.folder.get(), name, owners)) {
        case detail::EntryTrust::kTrusted:
            return detail::OpenTrustedEntry(place.folder.get(), name, owners, write, out);
        case detail::EntryTrust::kIgnored: return win32::kAccessDenied;
        case detail::EntryTrust::kAbsent: break;
    }
    if (!create) return win32::kFileNotFound;
    // O_EXCL and O_NOFOLLOW make creation fail if any entry, a link included, appeared since the
    // check. The new file is created with mode 0600.
    UniqueFd made(::openat(place.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid()) return Win32ErrorFromErrno(errno);
    out = std::move(made);
    return win32::kSuccess;
}

bool ForgetHeldRecords(int imageFd) {
    // A missing attribute, or a file system without extended attributes, does not stop the
    // forgetting.
    if (::fremovexattr(imageFd, kHeldRecordName) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    UniqueFd file;
    const uint32_t opened = OpenHeldRecordFile(imageFd, true, false, file);
    // An absent or untrusted file leaves nothing to clear, so this counts as success.
    if (opened != win32::kSuccess) return true;  // none, or not one to trust
    // A file truncated to zero reads back as no record (kNone) in ReadHeldRecordHead.
    return ::ftruncate(file.get(), 0) == 0;
}

}  // namespace cv::volume

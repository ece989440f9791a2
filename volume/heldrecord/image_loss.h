#pragma once
// What an image file lost while no disk of it was mounted, as its records of
// what it held tell: the bytes past its end that it held once, and the bytes
// of holes in units a disk of it wrote. The mount service refuses to write to
// such an image and fails the reads of what was lost; the management program
// tells the user what that is.
#include <cstdint>
#include <functional>
#include <optional>

#include "volume/heldrecord/held_record.h"
#include "volume/heldrecord/held_record_file.h"

namespace cv::volume {

// Both records of one image, each where it was found: the attribute's
// (coarse units, each written whole) and the record file's (every unit the
// file system allocates that a disk wrote into).
struct HeldRecords {
    std::optional<HeldRecord> attribute;
    std::optional<HeldRecordHead> fileHead;
    int file = -1;  // the record file (not owned) while fileHead is set

    uint64_t HeldSize() const;
    // Call `run(begin, end)` for the ranges of the image file the attribute,
    // or the record file, names as written; false when the record file
    // cannot be read.
    void VisitAttribute(const std::function<void(uint64_t, uint64_t)>& run) const;
    bool VisitFile(const std::function<void(uint64_t, uint64_t)>& run) const;
    // The bytes of [begin, end) that a record names as written (the larger
    // of the two records' counts); false when the record file cannot be read.
    bool WrittenBytesIn(uint64_t begin, uint64_t end, uint64_t& bytes) const;
};

// The records of the image open as `imageFd`; `recordFile` is its record
// file, or -1. A record that is malformed or unreadable is left out;
// `unreadable`, when given, tells whether one was.
HeldRecords ReadHeldRecords(int imageFd, int recordFile, bool* unreadable = nullptr);

// Calls `hole(begin, end)` for the holes of [begin, end) of the file, in
// order, as its file system reports them; false when that cannot be asked.
bool VisitHoles(int fd, uint64_t begin, uint64_t end, const std::function<void(uint64_t, uint64_t)>& hole);

struct ImageLoss {
    uint64_t bytes = 0;    // lost in all
    uint64_t first = 0;    // the offset of the first lost byte (when bytes is not 0)
    uint64_t pastEnd = 0;  // of them, what the file lost at its end
};

// What the file open as `imageFd` lost against `records`; false when that
// cannot be told (the file or a record cannot be read).
bool FindImageLoss(int imageFd, const HeldRecords& records, ImageLoss& out);

// The loss of the image at `path`, it and its records read as the calling
// user; nullopt when it cannot be told.
std::optional<ImageLoss> FindImageLossAt(const char* path);

}  // namespace cv::volume

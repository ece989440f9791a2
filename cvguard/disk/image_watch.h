#pragma once
// What the service knows of an image file beneath a mounted disk, so that the
// disk never returns data the file does not have: the largest size the file
// held, and the units of the file (4 KiB, or the block of the file system
// beneath where smaller) that hold data: found when the disk was mounted,
// every unit written since, and those the image's record of what it held
// (volume/heldrecord) says a disk wrote in full before. A file shorter than
// what it held, or a hole in a unit that held data, lost data: the disk
// reports an error instead of decrypting zeros into garbage. Sectors the file
// never held read as zeros (the file gives zeros there, which no encrypted
// sector is). The record is brought up to date after each sync of the file's
// data. Partitions are not watched.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "cvguard/disk/unit_bitmap.h"
#include "volume/heldrecord/held_record.h"

class ImageWatch {
public:
    // Starts watching the image open as `fd` (nothing for a block device),
    // which its disk fills up to `capacity` bytes; the record is kept only
    // for a writable disk. Damage found against the record is logged once.
    void Start(int fd, uint64_t capacity, bool writable);
    bool watching() const { return watching_; }

    // False once the file has shrunk below what it held while mounted: every
    // transfer of the disk fails from then on. Logged once. For a write, also
    // false once the file was deleted (its last name removed): what is written
    // would vanish with the disk, so programs are told at once. Logged once.
    bool Intact(int fd, bool write);

    // For a read of the file range [begin, end) whose bytes up to `stored`
    // came from the file: false when the file lost data in the range (a hole,
    // or its end, where it held data). Logged once.
    bool Kept(int fd, uint64_t begin, uint64_t stored, uint64_t end);

    // The range [begin, end) holds data from now on.
    void Written(uint64_t begin, uint64_t end);

    // The record to write once a sync of the file's data, started after this,
    // has succeeded (taken before it, so it never names data the sync did not
    // cover); nullopt when it would say nothing new.
    struct PendingRecord {
        uint64_t change;
        cv::volume::HeldRecord record;
    };
    std::optional<PendingRecord> RecordBeforeSync();
    void RecordAfterSync(int fd, const PendingRecord& pending);

    // Files larger than this are watched neither for holes nor with a record.
    static constexpr uint64_t kMaxWatchedSize = uint64_t{1} << 44;

private:
    uint64_t FirstUnit(uint64_t offset) const { return offset / unit_; }
    uint64_t EndUnit(uint64_t offset) const { return (offset + unit_ - 1) / unit_; }
    bool Allocate(uint64_t extent);
    // Marks the units of [begin, end) (none when it is empty) as holding data.
    void MarkHeld(uint64_t begin, uint64_t end);
    // Marks [begin, end) as written in full by a disk of the image.
    void MarkWritten(uint64_t begin, uint64_t end);
    // Sets the record unit that holds `unit` once all of it is written.
    void CompleteRecordUnit(uint64_t unit);
    cv::volume::HeldRecord BuildRecord() const;
    void GrowTo(uint64_t end);
    void ReportLoss(const char* what, uint64_t at);

    bool watching_ = false;
    bool writable_ = false;
    uint64_t unit_ = 4096;
    uint32_t recordShift_ = cv::volume::kMinHeldRecordShift;
    UnitBitmap held_;                       // units that hold data
    UnitBitmap written_;                    // units a disk wrote (the record's source)
    UnitBitmap recordUnits_;                // record units written in full
    std::atomic<uint64_t> heldSize_{0};     // the largest size the file held, the record's included
    std::atomic<uint64_t> mountedSize_{0};  // the largest size it held while mounted
    std::atomic<bool> shrunk_{false};
    std::atomic<bool> sparse_{false};
    std::atomic<bool> lossLogged_{false};
    std::atomic<bool> deleted_{false};
    std::atomic<uint64_t> changes_{0};  // bumped whenever the record would say more
    std::mutex recordLock_;
    uint64_t recordedChange_ = 0;  // under recordLock_
    bool recordFailed_ = false;    // under recordLock_: logged, not tried again
};

#pragma once
// What the service knows of an image file beneath a mounted disk, so that the
// disk never returns data the file does not have: the largest size the file
// held, and the units of the file (4 KiB, or the block of the file system
// beneath where smaller) that hold data: found when the disk was mounted,
// every unit written since, and those the image's record of what it held
// (volume/heldrecord) say a disk wrote before. A file shorter than what it
// held, or a hole in a unit that held data, lost data: the disk reports an
// error instead of decrypting zeros into garbage, and a disk of a file that
// lost data while no disk of it was mounted is not mounted writable. Sectors
// the file never held read as zeros (the file gives zeros there, which no
// encrypted sector is). The records are brought up to date after each sync
// of the file's data: the attribute's for every image, the record file's
// (each unit written into) where the attribute's units are coarser than the
// watch's. Partitions are not watched.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <vector>

#include "cvguard/disk/unit_bitmap.h"
#include "platform/base/unique_fd.h"
#include "volume/heldrecord/held_record.h"
#include "volume/heldrecord/held_record_file.h"
#include "volume/heldrecord/image_loss.h"

class ImageWatch {
public:
    // Whether a disk that fills the image open as `fd` up to `capacity`
    // bytes keeps a record file beside it (its attribute's units would be
    // coarser than the file system's blocks).
    static bool WantsRecordFile(int fd, uint64_t capacity);

    // Starts watching the image open as `fd` (nothing for a block device),
    // which its disk fills up to `capacity` bytes, with its record file
    // (none: not valid); the records are kept only for a writable disk.
    // Damage found against the records is logged once and kept in loss().
    void Start(int fd, cv::UniqueFd recordFile, uint64_t capacity, bool writable);
    bool watching() const { return watching_; }
    // What the file lost while no disk of it was mounted, as Start found it.
    const cv::volume::ImageLoss& loss() const { return loss_; }

    // Writes the records as they stand (a mount, before any write): false
    // with errno set when they cannot be written.
    bool WriteRecordsNow(int fd);

    // False once the file has shrunk below what it held while mounted: every
    // transfer of the disk fails from then on. Logged once. For a write, also
    // false once the file was deleted (its last name removed): what is written
    // would vanish with the disk, so programs are told at once. Logged once.
    bool Intact(int fd, bool write);

    // For a read of the file range [begin, end) (`begin` on a 512-byte
    // boundary) whose bytes up to `stored` came from the file into `data`:
    // false when the file lost data in the range (a hole, or its end, where
    // it held data). Logged once. A hole reads as zeros, so the file system
    // is asked for holes only where a zeroed block lies in a unit that held
    // data, not on every read.
    bool Kept(int fd, const uint8_t* data, uint64_t begin, uint64_t stored, uint64_t end);

    // The range [begin, end) holds data from now on.
    void Written(uint64_t begin, uint64_t end);

    // Whether the disk may make holes in the file where it is asked to read
    // zeros (a discard, a zeroing): a watched image of a writable disk that
    // had holes, or ended short of its disk, when it was mounted. An image
    // allocated in full keeps its allocation, so that its storage shows no
    // map of the sectors in use.
    bool MayPunch() const { return punchable_ && !shrunk_ && !deleted_; }
    // Before the disk punches a hole at [begin, end) of the file: the units
    // the hole takes whole are no longer held, and the records stop naming
    // them, on stable storage, before the hole can be. So a crash at any
    // point never leaves a record naming data a requested hole took (which
    // would read as lost for good); a crash before the punch leaves the old
    // data, which the disk had not been told was zeroed. A hole there reads
    // as zeros from now on, one in any other unit that held data still
    // fails. False with errno set when the records cannot be changed.
    bool ForgetBeforePunch(int fd, uint64_t begin, uint64_t end);

    // The record to write once a sync of the file's data, started after this,
    // has succeeded (taken before it, so it never names data the sync did not
    // cover); nullopt when it would say nothing new, or, unless `closing`,
    // when the last was written less than kRecordInterval ago: a flush
    // then costs the disk no more than the data it makes durable, and a
    // record that lags names less, never what the file did not hold.
    struct PendingRecord {
        struct Page {
            uint64_t index;  // of the record file's pages of bits
            std::vector<uint8_t> bits;
        };
        uint64_t change;
        cv::volume::HeldRecord record;
        std::optional<cv::volume::HeldRecordHead> fileHead;  // set when the record file is kept
        std::vector<Page> pages;                             // its pages that changed
    };
    std::optional<PendingRecord> RecordBeforeSync(bool closing = false);
    static constexpr std::chrono::milliseconds kRecordInterval{1000};
    void RecordAfterSync(int fd, const PendingRecord& pending);

    // Files larger than this are watched neither for holes nor with a record.
    static constexpr uint64_t kMaxWatchedSize = uint64_t{1} << 44;

private:
    uint64_t FirstUnit(uint64_t offset) const { return offset / unit_; }
    uint64_t EndUnit(uint64_t offset) const { return (offset + unit_ - 1) / unit_; }
    bool Allocate(uint64_t extent);
    // Marks the units of [begin, end) (none when it is empty) as holding data.
    void MarkHeld(uint64_t begin, uint64_t end);
    // Marks [begin, end) as written by a disk of the image; `toRecordFile`:
    // the record file has yet to get it.
    void MarkWritten(uint64_t begin, uint64_t end, bool toRecordFile);
    // Sets the record unit that holds `unit` once all of it is written.
    void CompleteRecordUnit(uint64_t unit);
    cv::volume::HeldRecord BuildRecord() const;
    // The record as it stands, with the record file's pages that changed.
    PendingRecord TakeRecord(uint64_t change);
    // Writes what `pending` holds (`newest`: no later record was written):
    // false with errno set.
    bool WriteRecords(int fd, const PendingRecord& pending, bool newest);
    // `pending` without the units forgotten since it was taken (a punch).
    PendingRecord WithoutForgotten(const PendingRecord& pending) const;
    // The record file and the attribute name nothing of [begin, end) of the
    // file, on stable storage: false with errno set.
    bool ForgetInRecords(int fd, uint64_t begin, uint64_t end, bool attribute);
    // Takes what the image's records name into the watch, and finds what
    // the file of `size` bytes lost against them.
    void LoadRecords(int fd, uint64_t size, const cv::volume::HeldRecords& records);
    void GrowTo(uint64_t end);
    // Whether [begin, stored) of `data` has a zeroed 512-byte block in a unit that held data.
    bool ZerosWhereHeld(const uint8_t* data, uint64_t begin, uint64_t stored) const;
    void ReportLoss(const char* what, uint64_t at);

    bool watching_ = false;
    bool writable_ = false;
    bool punchable_ = false;
    uint64_t unit_ = 4096;
    uint32_t recordShift_ = cv::volume::kMinHeldRecordShift;
    UnitBitmap held_;          // units that hold data
    UnitBitmap written_;       // units a disk wrote (the record's source)
    UnitBitmap recordUnits_;   // record units written in full
    cv::UniqueFd recordFile_;  // the record file, when kept (its bits are written_'s)
    uint32_t fileShift_ = 12;  // log2 of unit_
    UnitBitmap dirtyPages_;    // pages of written_ the record file has yet to get
    cv::volume::ImageLoss loss_;
    std::atomic<uint64_t> heldSize_{0};     // the largest size the file held, the record's included
    std::atomic<uint64_t> mountedSize_{0};  // the largest size it held while mounted
    std::atomic<bool> sparse_{false};       // the file had holes at its last look
    std::atomic<bool> shrunk_{false};
    std::atomic<bool> lossLogged_{false};
    std::atomic<bool> deleted_{false};
    std::atomic<uint64_t> changes_{0};  // bumped whenever the record would say more
    std::mutex recordLock_;
    uint64_t recordedChange_ = 0;                         // under recordLock_
    bool recordFailed_ = false;                           // under recordLock_: logged, not tried again
    bool attributeRefused_ = false;                       // under recordLock_: logged once
    std::chrono::steady_clock::time_point recordedAt_{};  // under recordLock_
};

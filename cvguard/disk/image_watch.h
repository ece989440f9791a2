#pragma once
// What the service knows of an image file beneath a mounted disk, so that the
// disk never returns data the file does not have: the largest size the file
// held, and the ranges known to hold data (found when the disk was mounted,
// and every range written since). A file that shrank below what it held, or
// a hole where it held data, lost data under the disk: the disk reports an
// error instead of decrypting zeros into garbage. What the file never held
// (past the end of a short new image, the holes of a sparse one, the rest of
// a block the file system allocated around a write) reads as zeros.
// Partitions are not watched.
#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <vector>

struct FileRange {
    uint64_t begin;
    uint64_t end;
};

class ImageWatch {
public:
    // Starts watching the image open as `fd` (nothing for a block device).
    void Start(int fd);

    // False once the file has shrunk below what it held: every transfer of
    // the disk fails from then on. Logged once.
    bool Intact(int fd);

    // For a read of the file range [begin, end) whose bytes up to `stored`
    // came from the file: the ranges in it that hold no data and never held
    // any, which read as zeros. False when the file lost data in the range
    // (a hole, or its end, where it held data).
    bool NeverHeld(int fd, uint64_t begin, uint64_t stored, uint64_t end, std::vector<FileRange>& out);

    // The range [begin, end) holds data from now on.
    void Written(uint64_t begin, uint64_t end);

    // Ranges kept at most; a file with more data ranges is watched for its
    // size only, and what lies inside it reads as the file gives it.
    static constexpr size_t kMaxRanges = 1 << 16;

private:
    // Under lock_: whether [begin, end) meets a range known to hold data.
    bool HeldWithin(uint64_t begin, uint64_t end) const;
    // Under lock_: the parts of [begin, end) outside every such range.
    void NotHeldIn(uint64_t begin, uint64_t end, std::vector<FileRange>& out) const;
    void Add(uint64_t begin, uint64_t end);

    bool watching_ = false;
    std::atomic<uint64_t> heldSize_{0};
    std::atomic<bool> shrunk_{false};
    std::atomic<bool> sparse_{false};
    std::atomic<bool> lossLogged_{false};
    mutable std::shared_mutex lock_;
    bool exact_ = true;                   // under lock_: held_ lists every data range
    std::map<uint64_t, uint64_t> held_;   // under lock_: begin -> end, disjoint
};

#pragma once
// Read-ahead for one disk file. A loop device with direct I/O passes each
// read of the file system on as it comes, so a program reading a file
// sequentially would wait for every piece to travel to the service and back:
// there is no page cache below the file system to read ahead. When reads
// follow each other, the disk is fetched in advance, in cells of a fixed size
// on a fixed grid, up to a window beyond the read; a read that lies within
// fetched cells is answered from them, or waits for those still on their way.
//
// Writes keep it exact: a write drops the cells it overlaps, and a cell whose
// fetch overlapped a write in progress serves no read that came after it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/diskexport/data_buffer.h"
#include "platform/diskexport/disk_backend.h"
#include "platform/diskexport/fuse_api.h"

namespace cv::diskexport_detail {

class ReadAhead {
public:
    static constexpr uint32_t kCell = 512 * 1024;
    // Reads shorter than this do not move the read-ahead on.
    static constexpr uint32_t kMinRead = 16 * 1024;
    // How far beyond a read cells are fetched: deep enough that a reader
    // finds cells arrived when the service's answers come unevenly.
    static constexpr uint64_t kWindow = 16 * 1024 * 1024;
    // Cells on their way at once. More only share the disk's bandwidth, so
    // the cell a reader needs next would arrive later, and they would take
    // service requests that other transfers need.
    static constexpr size_t kMaxFetching = 12;
    // Cells held at most (fetched or on their way).
    static constexpr size_t kMaxCells = kWindow / kCell + kMaxFetching;

    struct Range {
        uint64_t offset = 0;
        uint32_t length = 0;
    };

    // The bytes answering a read: a view into one fetched cell, which `hold`
    // keeps alive after the cell has gone, or bytes put together from several.
    struct ReadData {
        std::shared_ptr<const DataBuffer> hold;
        std::span<const std::byte> bytes;
    };

    enum class Outcome {
        Miss,     // not fetched in advance: read it as usual
        Hit,      // answered from fetched cells: reply with `data`
        Waiting,  // cells are on their way; their fetch answers the request
    };
    struct Answer {
        Outcome outcome = Outcome::Miss;
        ReadData data;
        std::vector<Range> fetch;  // cells to fetch now, reported through Fetched()
    };

    // A request that waited for cells, with its answer.
    struct Reply {
        fuse_req_t req = nullptr;
        DiskIoStatus status = DiskIoStatus::Success;
        ReadData data;
    };

    explicit ReadAhead(uint64_t diskSize) : disk_size_(diskSize) {}

    // A read of the disk file by `req`.
    Answer Read(fuse_req_t req, uint64_t offset, uint32_t length);

    // A fetch ended; the requests it completes, to be answered by the caller.
    std::vector<Reply> Fetched(uint64_t offset, DiskIoStatus status, DataBuffer& data);

    void WriteStarting(uint64_t offset, uint64_t length);
    void WriteEnded(uint64_t offset, uint64_t length);

    // Drops every fetched cell no request waits on.
    void Clear();

    // Drops them only when no read came since the last call, so that a disk
    // nobody reads holds no cells: what it fetched for the last reads of a
    // program that stopped, or for the probes of a mount. Whether it dropped any.
    bool DropIfUnread();

private:
    struct Waiter {
        fuse_req_t req;
        uint64_t offset;
        uint32_t length;
        int missing;  // cells not yet arrived
    };
    struct Cell {
        uint32_t length = 0;
        bool arrived = false;
        bool stale = false;   // a write overlapped it: serves no new read
        uint32_t served = 0;  // bytes handed to reads; all served, it goes
        int holds = 0;        // waiters that need it
        std::shared_ptr<const DataBuffer> data;
        std::vector<std::shared_ptr<Waiter>> waiting;
    };
    using Cells = std::map<uint64_t, Cell>;

    // The cells [offset, offset + length) lies in, when all are held and fresh.
    bool Covered(uint64_t offset, uint32_t length, std::vector<Cells::iterator>& cells);
    ReadData Assemble(uint64_t offset, uint32_t length);
    // Counts a read's bytes as served (when they were) and lets its cells go.
    void Release(uint64_t offset, uint32_t length, bool waited, bool served);
    void EraseIfDone(Cells::iterator cell);
    // Clear() with the lock held; whether a cell went.
    bool DropArrived();
    // Drops arrived cells no read is near.
    void EvictFar();
    std::vector<Range> Plan(uint64_t end);
    bool OverlapsWrite(uint64_t offset, uint64_t length) const;

    const uint64_t disk_size_;
    std::mutex mutex_;
    Cells cells_;
    std::multimap<uint64_t, uint64_t> writes_;  // offset -> length of writes in progress
    std::vector<uint64_t> recent_ends_;         // where the last reads ended
    uint64_t reads_ = 0;                        // reads so far
    uint64_t reads_looked_at_ = 0;              // reads_ at the last DropIfUnread()
};

}  // namespace cv::diskexport_detail

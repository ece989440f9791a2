/*
 * Watches the reads of one disk file and, when a read continues where an earlier one ended, plans
 * fetches of fixed-size cells ahead of it, so that later reads can be answered from those cells.
 * Read() decides whether a request is answered now, waits on cells still on their way, or misses,
 * and it also returns the cells to fetch. Fetched() completes one of those cells and hands back
 * the waiting requests it finishes. WriteStarting() marks overlapped cells stale, and writes in
 * progress keep Plan() off their range until WriteEnded(). Every public method takes the one
 * mutex, and the private helpers assume it is held.
 */
#include "platform/diskexport/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace cv::diskexport_detail {

namespace {
// Read ends remembered to recognise the next read of a stream: the pieces of
// one large read arrive in any order.
constexpr size_t kRecentEnds = 32;

// Half-open ranges: [0, 10) and [10, 20) only touch, so they do not overlap.
bool Overlap(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) { return a < b + bLength && b < a + aLength; }

// Rounds down to the cell grid: with 524288-byte cells, offset 600000 gives 524288.
uint64_t CellOf(uint64_t offset) { return offset - offset % ReadAhead::kCell; }
}  // namespace

ReadAhead::Answer ReadAhead::Read(fuse_req_t req, uint64_t offset, uint32_t length) {
    std::lock_guard lock(mutex_);
    ++reads_;
    Answer answer;
    // Empty reads and reads past or across the disk end miss, plan nothing and leave recent_ends_
    // alone, though they still count in reads_. Comparing length with disk_size_ - offset keeps
    // the check from overflowing, because offset < disk_size_ is tested first.
    if (length == 0 || offset >= disk_size_ || length > disk_size_ - offset) return answer;
    std::vector<Cells::iterator> cells;
    // `cells` gets the iterators of every cell of the range, in order, but only when all of them
    // are found; on false it is ignored.
    const bool covered = Covered(offset, length, cells);
    if (covered) {
        const int missing = static_cast<int>(
            std::count_if(cells.begin(), cells.end(), [](const auto& cell) { return !cell->second.arrived; }));
        if (missing == 0) {
            answer.outcome = Outcome::Hit;
            answer.data = Assemble(offset, length);
            // A hit counts its bytes as served without touching holds, so a cell whose bytes have
            // all been handed out goes now.
            Release(offset, length, false, true);
        } else {
            answer.outcome = Outcome::Waiting;
            // One Waiter is shared by every cell that has not arrived; `missing` counts down in
            // Fetched() and the reply goes out at zero.
            auto waiter = std::make_shared<Waiter>(Waiter{req, offset, length, missing});
            for (auto& cell : cells) {
                // Every cell of the range, arrived or not, is held, so EvictFar, DropArrived and
                // EraseIfDone keep it until the waiter is answered; Release with waited=true gives
                // the hold back.
                ++cell->second.holds;
                if (!cell->second.arrived) cell->second.waiting.push_back(waiter);
            }
        }
    }
    // A read continues a stream when it lies in held cells, or when it starts exactly where one of
    // the last kRecentEnds reads ended, e.g. a read at 131072 after one of [0, 131072).
    const bool sequential =
        covered || std::find(recent_ends_.begin(), recent_ends_.end(), offset) != recent_ends_.end();
    // The oldest end goes first, so at most kRecentEnds are kept.
    if (recent_ends_.size() == kRecentEnds) recent_ends_.erase(recent_ends_.begin());
    recent_ends_.push_back(offset + length);
    if (sequential && length >= kMinRead) {
        // Evicting before planning frees room under kMaxCells for the new plan.
        EvictFar();
        answer.fetch = Plan(offset + length);
    }
    return answer;
}

std::vector<ReadAhead::Reply> ReadAhead::Fetched(uint64_t offset, DiskIoStatus status, DataBuffer& data) {
    std::lock_guard lock(mutex_);
    std::vector<Reply> replies;
    auto found = cells_.find(offset);
    // An offset with no cell yields no replies.
    if (found == cells_.end()) return replies;
    Cell& cell = found->second;
    // The waiters are taken out before the loop, because Release and EraseIfDone change cells_
    // while it runs.
    const std::vector<std::shared_ptr<Waiter>> waiting = std::move(cell.waiting);
    cell.waiting.clear();
    cell.arrived = true;
    // A wrong-sized buffer is treated like a failure, and a Success status that comes with it is
    // reported as Failed.
    if (status == DiskIoStatus::Success && data.size() == cell.length) {
        cell.data = std::make_shared<const DataBuffer>(std::move(data));
    } else {
        cell.stale = true;  // nothing to serve
        if (status == DiskIoStatus::Success) status = DiskIoStatus::Failed;
    }
    // Only a cell without data fails its waiters; a cell that a write made stale still answers the
    // waiters it already had with its data.
    const bool failed = cell.stale && !cell.data;
    for (const auto& waiter : waiting) {
        if (waiter->missing <= 0) continue;  // already answered: another cell failed
        if (failed) {
            // Setting missing to 0 makes arrivals of this waiter's other cells skip it.
            waiter->missing = 0;
            replies.push_back({waiter->req, status, {}});
            Release(waiter->offset, waiter->length, true, false);
        } else if (--waiter->missing == 0) {
            replies.push_back({waiter->req, DiskIoStatus::Success, Assemble(waiter->offset, waiter->length)});
            Release(waiter->offset, waiter->length, true, true);
        }
    }
    // Requests that waited came before any write that made the cell stale:
    // the data from either side of that write answers them correctly.
    found = cells_.find(offset);
    // The cell is looked up again because Release may already have erased it.
    if (found != cells_.end()) EraseIfDone(found);
    return replies;
}

// Records the write so Plan() stops before it, and marks every held cell it overlaps as stale;
// cells that have arrived and have no holds are erased at once, while the others stay stale until
// they are done.
void ReadAhead::WriteStarting(uint64_t offset, uint64_t length) {
    std::lock_guard lock(mutex_);
    writes_.emplace(offset, length);
    // Starting from CellOf(offset) also takes in the cell that holds the write's first byte;
    // `next` is saved before EraseIfDone can erase `at`.
    for (auto at = cells_.lower_bound(CellOf(offset)); at != cells_.end() && at->first < offset + length;) {
        auto next = std::next(at);
        at->second.stale = true;  // one on its way is dropped when it arrives
        EraseIfDone(at);
        at = next;
    }
}

// Removes one matching record; two writes with the same offset and length need two calls, and an
// unmatched call changes nothing.
void ReadAhead::WriteEnded(uint64_t offset, uint64_t length) {
    std::lock_guard lock(mutex_);
    for (auto [at, end] = writes_.equal_range(offset); at != end; ++at) {
        if (at->second == length) {
            writes_.erase(at);
            return;
        }
    }
}

void ReadAhead::Clear() {
    std::lock_guard lock(mutex_);
    DropArrived();
}

bool ReadAhead::DropIfUnread() {
    std::lock_guard lock(mutex_);
    // True only when reads_ has not moved since the previous call and some cell went; the first
    // call after any read only records the count.
    const bool unread = reads_ == reads_looked_at_;
    reads_looked_at_ = reads_;
    return unread && DropArrived();
}

bool ReadAhead::DropArrived() {
    const size_t before = cells_.size();
    std::erase_if(cells_, [](const auto& entry) { return entry.second.arrived && entry.second.holds == 0; });
    // With the recent ends gone, the next read counts as sequential only when it lies in held
    // cells.
    recent_ends_.clear();
    return cells_.size() != before;
}

bool ReadAhead::Covered(uint64_t offset, uint32_t length, std::vector<Cells::iterator>& cells) {
    const uint64_t end = offset + length;
    for (uint64_t at = CellOf(offset); at < end; at += kCell) {
        auto found = cells_.find(at);
        // Fails on a missing cell, a stale one, or one too short for the range, such as the
        // shorter last cell at the disk end.
        if (found == cells_.end() || found->second.stale || std::min(end, at + kCell) > at + found->second.length) {
            return false;
        }
        cells.push_back(found);
    }
    return true;
}

ReadAhead::ReadData ReadAhead::Assemble(uint64_t offset, uint32_t length) {
    const uint64_t first = CellOf(offset), end = offset + length;
    // A range within one cell is served as a view that shares that cell's buffer; it needs every
    // cell to be present with data.
    if (end <= first + kCell) {
        // Within one cell: the reply is sent straight from it.
        const auto& held = cells_.at(first).data;
        return {held, std::span<const std::byte>(*held).subspan(offset - first, length)};
    }
    auto out = std::make_shared<DataBuffer>(length);
    for (uint64_t at = first; at < end; at += kCell) {
        const Cell& cell = cells_.at(at);
        // E.g. offset 500000, length 100000: cell 0 gives bytes 500000..524288 to out[0..24288],
        // and cell 524288 gives 524288..600000 to out[24288..100000].
        const uint64_t from = std::max(offset, at), to = std::min(end, at + cell.length);
        std::memcpy(out->data() + (from - offset), cell.data->data() + (from - at), to - from);
    }
    return {out, *out};
}

void ReadAhead::Release(uint64_t offset, uint32_t length, bool waited, bool served) {
    const uint64_t end = offset + length;
    for (uint64_t at = CellOf(offset); at < end; at += kCell) {
        auto found = cells_.find(at);
        if (found == cells_.end()) continue;
        Cell& cell = found->second;
        // Only the bytes of this read that fall inside this cell are added.
        if (served) cell.served += static_cast<uint32_t>(std::min(end, at + cell.length) - std::max(offset, at));
        if (waited) --cell.holds;
        EraseIfDone(found);
    }
}

void ReadAhead::EraseIfDone(Cells::iterator cell) {
    const Cell& c = cell->second;
    // A cell on its way stays until it arrives, so it is never fetched twice at once.
    if (c.arrived && c.holds == 0 && (c.stale || c.served >= c.length)) cells_.erase(cell);
}

void ReadAhead::EvictFar() {
    // Near where any recent read ended, so that streams read side by side do
    // not drop each other's cells.
    const auto near = [&](uint64_t at, uint32_t length) {
        // Near means the cell ends more than kWindow before the read end's far side and starts at
        // most kWindow past it, so cells on both sides of a recent end within the window stay.
        return std::any_of(recent_ends_.begin(), recent_ends_.end(),
                           [&](uint64_t end) { return at + length + kWindow > end && at <= end + kWindow; });
    };
    std::erase_if(cells_, [&](const auto& entry) {
        const auto& [at, cell] = entry;
        // Cells that are on their way or held stay, wherever they lie.
        return cell.arrived && cell.holds == 0 && !near(at, cell.length);
    });
}

std::vector<ReadAhead::Range> ReadAhead::Plan(uint64_t end) {
    // The plan reaches at most kWindow past the read end, and never past the disk.
    const uint64_t limit = std::min(disk_size_, end + kWindow);
    auto fetching = static_cast<size_t>(
        std::count_if(cells_.begin(), cells_.end(), [](const auto& entry) { return !entry.second.arrived; }));
    std::vector<Range> fetch;
    // Planning stops at the window, at kMaxCells held cells or at kMaxFetching fetches on their
    // way, counting the ones already in flight.
    for (uint64_t at = CellOf(end); at < limit && cells_.size() < kMaxCells && fetching < kMaxFetching; at += kCell) {
        // Held cells, fresh or stale, are not fetched again.
        if (cells_.count(at) != 0) continue;
        // The last cell is cut at the disk end, e.g. 100 bytes on a disk of 1048676 bytes.
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(kCell, disk_size_ - at));
        // The first cell that overlaps a write in progress ends the plan, so nothing beyond it is
        // fetched in this call.
        if (OverlapsWrite(at, length)) break;
        // Creating the entry marks the cell as on its way; it stays until Fetched() sees it
        // arrive.
        cells_[at].length = length;
        ++fetching;
        fetch.push_back({at, length});
    }
    return fetch;
}

bool ReadAhead::OverlapsWrite(uint64_t offset, uint64_t length) const {
    return std::any_of(writes_.begin(), writes_.end(),
                       [&](const auto& write) { return Overlap(write.first, write.second, offset, length); });
}

}  // namespace cv::diskexport_detail

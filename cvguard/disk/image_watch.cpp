#include "cvguard/disk/image_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "cvguard/service_logger.h"

namespace {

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

}  // namespace

void ImageWatch::Start(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    watching_ = true;
    const uint64_t size = uint64_t(info.st_size);
    heldSize_ = size;
    sparse_ = Sparse(info);
    std::unique_lock held(lock_);
    if (!sparse_) {
        Add(0, size);
        return;
    }
    uint64_t at = 0;
    for (const FileRange& hole : HolesIn(fd, 0, size)) {
        Add(at, hole.begin);
        at = hole.end;
    }
    Add(at, size);
}

bool ImageWatch::Intact(int fd) {
    if (!watching_ || shrunk_) return !shrunk_;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return true;  // the transfer itself will tell
    sparse_ = Sparse(info);
    const uint64_t held = heldSize_;
    if (uint64_t(info.st_size) >= held) return true;
    if (!shrunk_.exchange(true)) {
        CVGUARD_LOG("The image file shrank from %llu to %llu bytes: every transfer of its disk fails\n",
                    static_cast<unsigned long long>(held), static_cast<unsigned long long>(info.st_size));
    }
    return false;
}

bool ImageWatch::NeverHeld(int fd, uint64_t begin, uint64_t stored, uint64_t end, std::vector<FileRange>& out) {
    out.clear();
    if (!watching_) return true;
    // Past the end of the file: zeros only where it never reached.
    if (stored < end && stored < heldSize_) return false;
    const std::vector<FileRange> holes = sparse_ ? HolesIn(fd, begin, std::min(stored, end)) : std::vector<FileRange>{};
    std::shared_lock held(lock_);
    if (!exact_) {
        if (stored < end) out.push_back({stored, end});
        return true;
    }
    for (const FileRange& hole : holes) {
        if (HeldWithin(hole.begin, hole.end)) {
            if (!lossLogged_.exchange(true)) {
                CVGUARD_LOG("The image file has a hole at %llu where it held data: reads of it fail\n",
                            static_cast<unsigned long long>(hole.begin));
            }
            return false;
        }
    }
    NotHeldIn(begin, end, out);
    return true;
}

void ImageWatch::Written(uint64_t begin, uint64_t end) {
    if (!watching_) return;
    for (uint64_t held = heldSize_; end > held && !heldSize_.compare_exchange_weak(held, end);) {
    }
    std::unique_lock held(lock_);
    Add(begin, end);
}

bool ImageWatch::HeldWithin(uint64_t begin, uint64_t end) const {
    auto next = held_.lower_bound(end);  // the first range starting at or after end
    if (next == held_.begin()) return false;
    return std::prev(next)->second > begin;
}

void ImageWatch::NotHeldIn(uint64_t begin, uint64_t end, std::vector<FileRange>& out) const {
    auto at = held_.upper_bound(begin);
    if (at != held_.begin() && std::prev(at)->second > begin) --at;
    for (uint64_t from = begin; from < end; ++at) {
        const uint64_t heldBegin = at == held_.end() ? end : std::min(at->first, end);
        if (from < heldBegin) out.push_back({from, heldBegin});
        if (at == held_.end()) break;
        from = std::max(from, at->second);
    }
}

void ImageWatch::Add(uint64_t begin, uint64_t end) {
    if (begin >= end || !exact_) return;
    auto at = held_.upper_bound(begin);
    if (at != held_.begin() && std::prev(at)->first <= begin && std::prev(at)->second >= end) return;  // held already
    // Merge with every range it touches.
    if (at != held_.begin() && std::prev(at)->second >= begin) --at;
    while (at != held_.end() && at->first <= end) {
        begin = std::min(begin, at->first);
        end = std::max(end, at->second);
        at = held_.erase(at);
    }
    held_.emplace(begin, end);
    if (held_.size() > kMaxRanges) {
        exact_ = false;
        held_.clear();
        CVGUARD_LOG("The image file holds its data in more than %zu ranges: its holes are no longer watched\n",
                    kMaxRanges);
    }
}

#include "cvdrv/mountdev/disk_file_backend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "cvdrv/disk_codes.h"
#include "cvdrv/kdisk/kdisk_records.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

constexpr uint32_t kSector = 512;

struct Span {
    uint64_t first;   // aligned start
    uint32_t length;  // aligned length
    uint32_t skip;    // where the caller's bytes begin inside it
};

Span AlignedSpan(uint64_t offset, uint64_t length) {
    const uint64_t first = offset & ~(uint64_t{kSector} - 1);
    const uint64_t end = (offset + length + kSector - 1) & ~(uint64_t{kSector} - 1);
    return {first, static_cast<uint32_t>(end - first), static_cast<uint32_t>(offset - first)};
}

bool Whole(const Request& done, uint32_t length) { return NT_SUCCESS(done.status()) && done.information() == length; }

// How a transfer of `length` bytes ended.
cv::DiskIoStatus Outcome(const Request& done, uint32_t length) {
    if (Whole(done, length)) return cv::DiskIoStatus::Success;
    return NT_SUCCESS(done.status()) ? cv::DiskIoStatus::Failed : DiskIoStatusOf(done.status());
}

using Done = std::function<void(Request&)>;
using Road = DiskFileBackend::Road;

// Sends the request; it lives until its completion has run.
void Issue(const std::shared_ptr<const Road>& road, std::shared_ptr<Request> request, Done done) {
    Request& sent = *request;
    sent.SetCompletionRoutine([road, held = std::move(request), done = std::move(done)](Request& r) mutable {
        if (NT_SUCCESS(r.status())) road->progress->Answered();
        if (r.status() == STATUS_DISK_FULL) road->progress->Full();
        done(r);
        held.reset();
    });
    road->device->driver().Dispatch(*road->device, sent);
}

// A read into a buffer of its own.
void ReadInto(const std::shared_ptr<const Road>& road, uint64_t offset, uint32_t length, Done done) {
    Issue(road, Request::Transfer(MajorFunction::Read, offset, length, Requester{}), std::move(done));
}

using Answer = std::shared_ptr<cv::DiskIoCompletion>;

// The pieces of one write still out, and how the first one to fail ended.
// The write is answered once, when the last piece is.
class Pieces {
public:
    // `data` keeps the bytes the pieces' requests point into until the last is answered.
    Pieces(Answer answer, std::shared_ptr<const void> data, size_t count)
        : answer_(std::move(answer)), data_(std::move(data)), left_(count) {}

    void Answered(cv::DiskIoStatus status) {
        if (status != cv::DiskIoStatus::Success) {
            cv::DiskIoStatus none = cv::DiskIoStatus::Success;
            outcome_.compare_exchange_strong(none, status);
        }
        if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) answer_->Complete(outcome_.load());
    }

private:
    const Answer answer_;
    const std::shared_ptr<const void> data_;
    std::atomic<size_t> left_;
    std::atomic<cv::DiskIoStatus> outcome_{cv::DiskIoStatus::Success};
};

// Writes whole sectors at `first` as disk requests of at most the largest
// write record the service takes, all sent at once, as a disk stack cuts a
// transfer at its adapter's limit. Nothing is acknowledged before every
// piece is stored. The requests carry the caller's bytes, not a copy: `data`
// (or the answer, which holds the FUSE write's buffer) keeps them alive.
void WriteSectors(const std::shared_ptr<const Road>& road, uint64_t first, std::span<const std::byte> sectors,
                  const Answer& answer, std::shared_ptr<const void> data) {
    const size_t count = std::max<size_t>(1, (sectors.size() + kMaxWritePiece - 1) / kMaxWritePiece);
    auto pieces = std::make_shared<Pieces>(answer, std::move(data), count);
    // The driver only reads a write's buffer.
    auto* bytes = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(sectors.data()));
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * kMaxWritePiece;
        const auto length = static_cast<uint32_t>(std::min<size_t>(kMaxWritePiece, sectors.size() - at));
        Issue(road,
              Request::Transfer(MajorFunction::Write, first + at, std::span<uint8_t>(bytes + at, length), Requester{}),
              [pieces, length](Request& done) { pieces->Answered(Outcome(done, length)); });
    }
}

// A write that is not sector-aligned: its sectors, the new bytes at
// [span.skip, end), and the sectors it only partly covers (offsets within).
struct Patch {
    Span span;
    uint32_t end;
    std::vector<std::byte> sectors;
    std::vector<uint32_t> edges;
};

// Reads the partly covered sectors one after the other, keeps what the write
// leaves of each, then writes the whole span. Each read is one sector, so a
// long unaligned write costs two sector reads, not a read of all it covers.
void FillEdges(const std::shared_ptr<const Road>& road, const std::shared_ptr<Patch>& patch, size_t next,
               const Answer& answer) {
    if (next == patch->edges.size()) {
        WriteSectors(road, patch->span.first, patch->sectors, answer, patch);
        return;
    }
    const uint32_t edge = patch->edges[next];
    ReadInto(road, patch->span.first + edge, kSector, [road, patch, next, edge, answer](Request& done) {
        if (const cv::DiskIoStatus status = Outcome(done, kSector); status != cv::DiskIoStatus::Success) {
            answer->Complete(status);
            return;
        }
        const uint8_t* stored = done.MappedBuffer();
        std::byte* sector = patch->sectors.data() + edge;
        const uint32_t before = std::clamp<uint32_t>(patch->span.skip, edge, edge + kSector) - edge;
        const uint32_t after = std::clamp<uint32_t>(patch->end, edge, edge + kSector) - edge;
        std::memcpy(sector, stored, before);
        std::memcpy(sector + after, stored + after, kSector - after);
        FillEdges(road, patch, next + 1, answer);
    });
}

}  // namespace

cv::DiskIoStatus DiskIoStatusOf(NTSTATUS status) {
    if (NT_SUCCESS(status)) return cv::DiskIoStatus::Success;
    if (status == STATUS_MEDIA_WRITE_PROTECTED) return cv::DiskIoStatus::ReadOnly;
    if (status == STATUS_DISK_FULL) return cv::DiskIoStatus::NoSpace;
    if (status == STATUS_NOT_SUPPORTED) return cv::DiskIoStatus::Unsupported;
    if (status == STATUS_NO_SUCH_DEVICE || status == STATUS_VOLUME_DISMOUNTED || status == STATUS_VERIFY_REQUIRED) {
        return cv::DiskIoStatus::Gone;
    }
    return cv::DiskIoStatus::Failed;
}

void DiskFileBackend::Read(uint64_t offset, uint32_t length, cv::DiskIoCompletion completion) {
    auto answer = std::make_shared<cv::DiskIoCompletion>(std::move(completion));
    const Span span = AlignedSpan(offset, length);
    if (span.skip == 0 && span.length == length) {
        // Whole sectors: the driver fills the caller's buffer, which the
        // answer (held by the completion) keeps until the request is done.
        const std::span<std::byte> target = answer->ReadBuffer();
        const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(target.data()), target.size());
        Issue(road_, Request::Transfer(MajorFunction::Read, offset, bytes, Requester{}),
              [answer, length](Request& done) { answer->Complete(Outcome(done, length)); });
        return;
    }
    ReadInto(road_, span.first, span.length, [answer, span, length](Request& done) {
        const cv::DiskIoStatus status = Outcome(done, span.length);
        if (status == cv::DiskIoStatus::Success) {
            std::memcpy(answer->ReadBuffer().data(), done.MappedBuffer() + span.skip, length);
        }
        answer->Complete(status);
    });
}

void DiskFileBackend::Write(uint64_t offset, std::span<const std::byte> data, cv::DiskIoCompletion completion) {
    auto answer = std::make_shared<cv::DiskIoCompletion>(std::move(completion));
    const Span span = AlignedSpan(offset, data.size());
    if (span.skip == 0 && span.length == data.size()) {
        WriteSectors(road_, offset, data, answer, nullptr);
        return;
    }
    // The new bytes in place among whole sectors, whose partly covered first
    // and last sectors are read before they are written back.
    auto patch = std::make_shared<Patch>(Patch{span, span.skip + static_cast<uint32_t>(data.size()), {}, {}});
    patch->sectors.resize(span.length);
    std::memcpy(patch->sectors.data() + span.skip, data.data(), data.size());
    const uint32_t last = span.length - kSector;
    if (span.skip != 0) patch->edges.push_back(0);
    if (patch->end % kSector != 0 && (last != 0 || span.skip == 0)) patch->edges.push_back(last);
    FillEdges(road_, patch, 0, answer);
}

void DiskFileBackend::Zero(uint64_t offset, uint64_t length, cv::DiskIoCompletion completion) {
    auto answer = std::make_shared<cv::DiskIoCompletion>(std::move(completion));
    const DISK_ZERO_RANGE range{offset, length};
    Issue(road_,
          Request::DeviceControl(IOCTL_DISK_ZERO_RANGE,
                                 std::span(reinterpret_cast<const uint8_t*>(&range), sizeof(range)), 0, Requester{}),
          [answer](Request& done) { answer->Complete(DiskIoStatusOf(done.status())); });
}

void DiskFileBackend::Flush(cv::DiskIoCompletion completion) {
    auto answer = std::make_shared<cv::DiskIoCompletion>(std::move(completion));
    Issue(road_, Request::Plain(MajorFunction::FlushBuffers, Requester{}),
          [answer](Request& done) { answer->Complete(DiskIoStatusOf(done.status())); });
}

}  // namespace cvdrv

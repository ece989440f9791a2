// The record file beside an image is written by the image's owner, so its
// reader takes it as outside data: the head and the runs of written units
// read from any bytes stay inside the units the head names, come in order,
// and the attribute's record decodes or is refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/base/unique_fd.h"
#include "volume/heldrecord/held_record.h"
#include "volume/heldrecord/held_record_file.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto record = cv::volume::DecodeHeldRecord(data, size)) {
        Check(record->units.size() == (record->UnitCount() + 7) / 8);
    }
    cv::UniqueFd fd(::memfd_create("held", MFD_CLOEXEC));
    Check(fd.valid() && ::write(fd.get(), data, size) == ssize_t(size));
    cv::volume::HeldRecordHead head;
    if (cv::volume::ReadHeldRecordHead(fd.get(), head) != cv::volume::RecordRead::kFound) return 0;
    Check(head.FileLength() == size);
    uint64_t last = 0;
    Check(cv::volume::VisitWrittenUnits(fd.get(), head, 0, UINT64_MAX, [&](uint64_t first, uint64_t end) {
        Check(first >= last && first < end && end <= head.UnitCount());
        last = end;
    }));
    return 0;
}

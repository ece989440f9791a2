#include "volume/partition/plain_probe.h"

#include <blkid/blkid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/unique_fd.h"

namespace cv::volume {
namespace {

// Straight to the memory file, never through the process's file calls:
// those stand for storage (and tests cut them), which this is not.
bool WriteMemoryFile(int fd, std::span<const uint8_t> bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

}  // namespace

bool LooksLikeBootSector(std::span<const uint8_t> sector) {
    return sector.size() >= 512 && (sector[0] == 0xEB || sector[0] == 0xE9) && sector[510] == 0x55 &&
           sector[511] == 0xAA;
}

bool IsPlainStart(std::span<const uint8_t> start) {
    if (LooksLikeBootSector(start)) return true;
    start = start.first(std::min(start.size(), kPlainProbeBytes));
    // libblkid probes descriptors: the bytes go into a memory file first, so
    // decrypted data never reaches a disk.
    UniqueFd memory(::memfd_create("cryvane-probe", MFD_CLOEXEC));
    if (!memory.valid() || !WriteMemoryFile(memory.get(), start)) return false;
    blkid_probe probe = blkid_new_probe();
    if (probe == nullptr) return false;
    bool found = false;
    if (blkid_probe_set_device(probe, memory.get(), 0, blkid_loff_t(start.size())) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
        found = blkid_do_safeprobe(probe) == 0;
    }
    blkid_free_probe(probe);
    return found;
}

}  // namespace cv::volume

/*
 * Computes what the re-encryption dialogs display without starting a run: a percent from a sector
 * count and the image size, a time left scaled from the time taken so far, an image's status, and
 * the algorithm behind a choice-list position. ReadRecryptStatus opens the image unshared first,
 * so an image held open elsewhere yields no status at all. It then finds the image's own folder,
 * checks the trust of the entry at the state file's name, and reads only the 4-byte count, which
 * RecryptPercent turns into the percent. The 128-bit products keep count × 100 and elapsed × left
 * from wrapping in 64 bits.
 */
#include "volume/recrypt/recrypt_progress.h"

#include <algorithm>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/journal_place.h"
#include "volume/partition/state_file_io.h"
#include "volume/recrypt/recrypt_state.h"

namespace cv::volume {

// Example: a 10240-byte image has 20 units, so count 10 gives 1000 / 19 = 52 and count 19 gives
// 100; a larger count is clamped to 100. Dividing by units - 1 is why fewer than two units returns
// 0 instead of dividing by zero.
int RecryptPercent(uint64_t count, uint64_t imageBytes) {
    const uint64_t units = imageBytes / kRecryptSectorSize;
    if (units < 2) return 0;
    const unsigned __int128 percent = static_cast<unsigned __int128>(count) * 100 / (units - 1);
    return int(std::min<unsigned __int128>(percent, 100));
}

// Example: 30000 ms for 1000 sectors with 3000 left gives 30000 × 3000 / 1000 = 90000 ms; a
// quotient past 64 bits saturates at UINT64_MAX instead of wrapping.
uint64_t RecryptRemainingMs(uint64_t elapsedMs, uint64_t done, uint64_t left) {
    if (done == 0) return 0;
    const unsigned __int128 remaining = static_cast<unsigned __int128>(elapsedMs) * left / done;
    return uint64_t(std::min<unsigned __int128>(remaining, UINT64_MAX));
}

RecryptStatus ReadRecryptStatus(const std::string& path) {
    RecryptStatus status;
    files::File image;
    uint64_t size = 0;
    // Any failure here, an empty path included, returns the default status with opened false; the
    // kShareNone open is what makes an image held open elsewhere count as not opened.
    if (path.empty() ||
        files::File::Open(path, files::kRead | files::kWrite, files::kShareNone, files::Disposition::kOpenExisting,
                          image) != win32::kSuccess ||
        image.Size(size) != win32::kSuccess) {
        return status;
    }
    status.opened = true;
    // Beside the image's own file (a link to it is followed), as the run looks.
    detail::JournalPlace place;
    if (detail::LocateJournal(image.fd(), place) != win32::kSuccess) return status;
    const std::string name = place.imageName + kRecryptStateSuffix;
    const std::vector<uid_t> owners = detail::ImageOwners(image.fd());
    // Only a trusted entry marks a run to continue; an untrusted entry, or a failure to locate the
    // folder, leaves continuing false.
    if (detail::LookAtEntry(place.folder.get(), name, owners) != detail::EntryTrust::kTrusted) return status;
    status.continuing = true;
    // No count from a state file a run holds (it writes it).
    UniqueFd state;
    uint8_t bytes[kRecryptCountSize] = {};
    // The read share mode is asked for here, so a state file a run holds unshared gives no count:
    // continuing stays true while percent stays 0, as it does when opening or reading fails.
    if (detail::OpenTrustedEntry(place.folder.get(), name, owners, false, state) == win32::kSuccess &&
        files::HoldShareMode(state.get(), files::kRead, files::kShareRead) == win32::kSuccess &&
        partition_files::ReadAllAt(state.get(), bytes, 0) == win32::kSuccess) {
        uint32_t count = 0;
        // Little-endian, the same order EncodeRecryptState writes; only the count is read, never
        // the header block after it.
        for (size_t i = 0; i < kRecryptCountSize; ++i) count |= uint32_t(bytes[i]) << (8 * i);
        status.percent = RecryptPercent(count, size);
    }
    return status;
}

// A negative index is refused before the list is walked, so the post-increment comparison below
// only ever meets indices of zero or more.
std::optional<CryptGuid> AlgoAtChoice(const AlgoList& list, int index, bool visibleOnly) {
    if (index < 0) return std::nullopt;
    // The limit is computed once from the whole list; the walk then counts only the entries
    // IsVisibleAlgo passes when visibleOnly is set, so the index matches the position in the
    // filtered list, and an index past the last counted entry falls through to nothing.
    const uint32_t limit = GetShortKeyLimit(list);
    int position = 0;
    for (const CryptAlgoInfo& info : list) {
        if (visibleOnly && !IsVisibleAlgo(info, limit)) continue;
        if (position++ == index) return info.algorithm;
    }
    return std::nullopt;
}

}  // namespace cv::volume

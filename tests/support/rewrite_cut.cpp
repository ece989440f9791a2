/*
 * Cuts a header rewrite short by running the block writer in a forked child whose file calls and
 * step seam are swapped for ones that end the process. CuttingWrite tells journal writes from
 * block writes by the path behind the descriptor. Writes to the chosen target pass through until
 * the cut's byte count is reached, and then the child exits with kCutExit. CuttingStep exits at a
 * named step instead. The parent waits for the child and returns its exit code, so the image and
 * journal on disk are left as a crash at that point would leave them.
 */
#include "tests/support/rewrite_cut.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>

#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/headerfile/header_journal.h"

namespace cv::volume::testing {
namespace {

// The child's cut, set before its writer runs.
RewriteCut gCut;

// Resolves the descriptor through its /proc link. readlink does not add a terminator, so the
// returned length bounds the string. Where readlink fails, the write counts as a block write.
bool IsJournal(int fd) {
    char path[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), path, sizeof path - 1);
    return length > 0 && std::string(path, size_t(length)).ends_with(kJournalTemporarySuffix);
}

ssize_t CuttingWrite(int fd, const void* data, size_t size, off_t offset) {
    const CutWrite target = IsJournal(fd) ? CutWrite::kJournal : CutWrite::kBlock;
    if (target != gCut.write) return ::pwrite(fd, data, size, offset);
    // This is the share of the cut that falls inside this write. With a cut at 65 bytes, a
    // 512-byte write at offset 0 gets 65 bytes through before the exit; a write at offset 100 gets
    // nothing.
    const size_t left = gCut.bytes > size_t(offset) ? gCut.bytes - size_t(offset) : 0;
    if (left >= size) return ::pwrite(fd, data, size, offset);
    // As a crash in the middle of the write: what reached the file stays.
    if (left > 0 && ::pwrite(fd, data, left, offset) != ssize_t(left)) ::_exit(1);
    ::_exit(kCutExit);
}

void CuttingStep(HeaderWriteStep step) {
    if (gCut.step == step) ::_exit(kCutExit);
}

// A block write cut after `bytes` leaves a torn block only when a byte at or
// past `bytes` changes; where old and new blocks end alike, the cut moves back
// to the last byte that changes, else the whole new block would be there.
size_t TearingBytes(const std::filesystem::path& image, std::span<const uint8_t> newBlock, size_t bytes) {
    // The old block is read from the image's start. If the image is shorter than the new block,
    // the cut is left as asked.
    std::vector<uint8_t> old(newBlock.size());
    std::ifstream file(image, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(old.data()), std::streamsize(old.size()))) return bytes;
    size_t last = newBlock.size();
    while (last > 0 && old[last - 1] == newBlock[last - 1]) --last;
    // last is one past the final differing byte. If old and new blocks differ only up to byte 99,
    // last is 100 and a cut at 256 becomes 99, so byte 99 stays old and the block is torn.
    // Identical blocks give last 0 and keep the cut.
    return last == 0 ? bytes : std::min(bytes, last - 1);
}

}  // namespace

// A cut at journal minus one bytes stops on the journal's last byte. Only the steps from
// kBlockWritten on come after the block write has finished, so only they expect the new block.
std::vector<RewriteCut> RewriteCuts(size_t blockLength) {
    const size_t journal = JournalSize(blockLength);
    return {
        {"inside the journal's head", CutWrite::kJournal, 10, std::nullopt, false},
        {"inside the journal's new block", CutWrite::kJournal, kJournalHeadSize + blockLength + 7, std::nullopt, false},
        {"inside the journal's checksum", CutWrite::kJournal, journal - 1, std::nullopt, false},
        {"before the journal's rename", CutWrite::kNone, 0, HeaderWriteStep::kJournalWritten, false},
        {"after the rename", CutWrite::kNone, 0, HeaderWriteStep::kJournalRenamed, false},
        {"after the folder's sync", CutWrite::kNone, 0, HeaderWriteStep::kJournalDurable, false},
        {"after 1 byte of the block", CutWrite::kBlock, 1, std::nullopt, false},
        {"after 64 bytes", CutWrite::kBlock, 64, std::nullopt, false},
        {"after 65 bytes", CutWrite::kBlock, 65, std::nullopt, false},
        {"after half the block", CutWrite::kBlock, blockLength / 2, std::nullopt, false},
        {"a byte short of the block", CutWrite::kBlock, blockLength - 1, std::nullopt, false},
        {"before the block's sync", CutWrite::kNone, 0, HeaderWriteStep::kBlockWritten, true},
        {"after the block's sync", CutWrite::kNone, 0, HeaderWriteStep::kBlockDurable, true},
        {"before the journal's removal", CutWrite::kNone, 0, HeaderWriteStep::kBlockVerified, true},
    };
}

int RewriteInChild(const std::filesystem::path& image, std::span<const uint8_t> newBlock, const RewriteCut& cut) {
    RewriteCut tearing = cut;
    // The adjustment is made before the fork, while the image still holds the old block.
    if (cut.write == CutWrite::kBlock) tearing.bytes = TearingBytes(image, newBlock, cut.bytes);
    const pid_t child = ::fork();
    if (child == 0) {
        gCut = tearing;
        // Reads and syncs keep the system calls, so only pwrite is intercepted.
        const files::FileCalls calls{&::pread, &CuttingWrite, &::fdatasync, &::fsync};
        files::ScopedFileCalls cutting(calls);
        HeaderWriteSeam::Set(&CuttingStep);
        files::File file;
        // The exit codes are 2 when the image will not open, 3 when the rewrite fails and 0 when
        // it completes. _exit keeps the child from running the test program's exit handlers.
        if (files::File::Open(image, files::kRead | files::kWrite, files::kShareNone, files::Disposition::kOpenExisting,
                              file) != win32::kSuccess) {
            ::_exit(2);
        }
        ::_exit(RewriteImageHeaderBlock(file, newBlock) == win32::kSuccess ? 0 : 3);
    }
    int status = 0;
    // Returns -1 if the fork or the wait fails, or if the child was ended by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace cv::volume::testing

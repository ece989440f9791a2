/*
 * Creates a new encrypted volume image in an already open file. It builds the header block from
 * the chosen algorithms and key material in locked memory, then makes the sector-cipher context
 * from the decoded header. It writes the block at offset 0 and lays out the data area directly
 * after it, as the size mode asks. DataArea holds the file, the sector count, the start offset,
 * the context and the progress callback, and each of its steps returns the log line of its failure
 * or null. CreateFileImage updates a CreateImageFailure before each stage so that the caller
 * learns which stage failed, and it destroys the context on any failure that happens after the
 * context was made.
 */
#include "volume/imagefile/create_image.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "cvcipher/guid_text.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/memory/locked_memory.h"
#include "volume/helpers/program_context.h"
#include "volume/algorithms/base_algorithms.h"

namespace cv::volume {
namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kPieceSectors = 128;  // 64 KiB: a cancel waits for one piece at most
// 128 × 512 = 65536 bytes. For 300 sectors, WritePieces writes pieces of 128, 128 and 44 sectors.
constexpr uint32_t kPieceBytes = kPieceSectors * kSectorSize;

// Every cancel returns this same pointer, so CreateFileImage recognises a cancel by comparing
// pointers, not text.
const char* const kCancelled = "Create image failed: Cannot increase progress";

// The data area of one new image, written after its header; each step
// returns the log line of its failure, or null.
class DataArea {
public:
    DataArea(const files::File& file, uint32_t sectors, uint64_t start, ImageCryptContext* context,
             const ImageProgress& progress)
        : file_(file), sectors_(sectors), start_(start), context_(context), progress_(progress) {}

    const char* Allocate(bool writeZeros) {
        // The first report carries the sector count as its total, so a false answer here cancels
        // before any byte of the data area is written.
        if (!Report(kPhaseAllocate, sectors_, 0)) return kCancelled;
        if (writeZeros) {
            const std::vector<uint8_t> zeros(kPieceBytes, 0);
            if (const char* failure = WritePieces(kPhaseAllocate, [&]() { return zeros.data(); })) return failure;
        }
        // Room taken now, so the disk cannot run out of it later; where the
        // file system cannot reserve room, the file is just made that long.
        if (::fallocate(file_.fd(), 0, off_t(start_), off_t(Bytes())) != 0) {
            // Where the file system cannot reserve room, the file is only lengthened and SetSize's
            // own code is taken. Any other errno is mapped to a Win32 code so that the last error
            // keeps a single scheme.
            const uint32_t error = errno == EOPNOTSUPP ? file_.SetSize(start_ + Bytes()) : Win32ErrorFromErrno(errno);
            if (error != win32::kSuccess) {
                SetLastError(error);
                return "Create image failed: SetEndOfFile failed";
            }
        }
        return Report(kPhaseAllocate, 100, 100) ? nullptr : kCancelled;
    }

    const char* FillRandom() {
        CV_LOG(ProgramLogger(), "Filling disk with random data...\n");
        // The random fill opens with total 100 and done 0, and only its piece reports use the
        // sector count as their total.
        if (!Report(kPhaseRandomFill, 100, 0)) return kCancelled;
        std::vector<uint8_t> block(kPieceBytes);
        const char* failure = nullptr;
        if (GetRandomBytes(block.data(), kPieceBytes) != CRYPT_OK) {
            SetLastError(win32::kSuccess);  // no system error behind it
            failure = "CreateImage failed: Disk fill failed: Random generation failed";
        } else {
            // Each piece is the last one encrypted once more: a stream the
            // data cipher makes from one random block.
            failure = WritePieces(kPhaseRandomFill, [&]() -> const uint8_t* {
                // The block is encrypted in place as sector 0 on each call, so every piece is the
                // previous one encrypted once more and no two consecutive pieces are equal. A
                // non-zero return gives null, which WritePieces turns into "Encryption failed".
                return Image_EncryptSectors(context_, block.data(), kPieceSectors, 0) == 0 ? block.data() : nullptr;
            });
        }
        // The wipe runs on success and on failure alike, before the vector frees the keystream.
        mem::SecureWipe(block.data(), block.size());
        if (failure != nullptr) return failure;
        return Report(kPhaseRandomFill, 100, 100) ? nullptr : kCancelled;
    }

    const char* MakeSparse() {
        CV_LOG(ProgramLogger(), "Creating sparsing...\n");
        if (!Report(kPhaseAllocate, 100, 0)) return kCancelled;
        // Cut back to the header, then lengthened: the data area is one hole.
        if (file_.SetSize(start_) != win32::kSuccess || file_.SetSize(start_ + Bytes()) != win32::kSuccess) {
            return "CreateImage failed: Sparsing failed: DeviceIOControl failed";
        }
        return Report(kPhaseAllocate, 100, 100) ? nullptr : kCancelled;
    }

private:
    uint64_t Bytes() const { return uint64_t(sectors_) * kSectorSize; }
    // An empty callback counts as an answer to go on, so a null progress never cancels.
    bool Report(int phase, uint32_t total, uint32_t done) const { return !progress_ || progress_(phase, total, done); }

    // Writes the data area piece by piece from what `next` gives (null: it
    // failed), reporting after each piece.
    template <class Next>
    const char* WritePieces(int phase, Next next) {
        const bool fill = phase == kPhaseRandomFill;
        for (uint32_t written = 0; written < sectors_;) {
            const uint8_t* piece = next();
            if (piece == nullptr) return "CreateImage failed: Disk fill failed: Encryption failed";
            // The last piece is cut to what remains. For 300 sectors that is 300 − 256 = 44
            // sectors, 22528 bytes.
            const uint32_t count = std::min(kPieceSectors, sectors_ - written);
            // The sector offset is widened to 64 bits before multiplying, so offsets past 4 GiB
            // stay whole. The second piece of a 512-byte header goes to 512 + 128 × 512 = 66048.
            if (const uint32_t error = file_.WriteAt(start_ + uint64_t(written) * kSectorSize, piece,
                                                     size_t(count) * kSectorSize, nullptr);
                error != win32::kSuccess) {
                SetLastError(error);
                return fill ? "CreateImage failed: Disk fill failed: File write failed"
                            : "Create image failed: Disk write failed";
            }
            written += count;
            // Reports are made after each piece, with the running sector count as done. For 300
            // sectors they are 128, 256 and 300.
            if (!Report(phase, sectors_, written)) return kCancelled;
        }
        return nullptr;
    }

    // file_ and progress_ are references, so a DataArea must not outlive the caller's file and
    // callback. CreateFileImage keeps it local to the call.
    const files::File& file_;
    const uint32_t sectors_;
    const uint64_t start_;
    ImageCryptContext* const context_;
    const ImageProgress& progress_;
};

// The header block of a new volume: its length, or 0 after logging the failure.
uint32_t BuildHeaderBlock(CryptGuid keyAlgo, CryptGuid dataAlgo, CryptGuid hashAlgo, uint32_t sectors,
                          const void* keyMaterial, uint32_t keyMaterialLength, mem::LockedBuffer& header,
                          mem::LockedBuffer& block) {
    // The caller sizes header to sizeof(ImageHeader), so the decoded header is built directly in
    // locked memory.
    auto* decoded = reinterpret_cast<ImageHeader*>(header.data());
    // The volume size is passed in bytes, widened before multiplying. For example, 10 << 20
    // sectors give 5368709120 bytes.
    if (Image_CreateHeader(keyAlgo, hashAlgo, dataAlgo, uint64_t(sectors) * kSectorSize, kSectorSize, decoded) != 0) {
        CV_LOG(ProgramLogger(), "Image_CreateHeader failed\n");
        return 0;
    }
    uint32_t length = 0;
    // This first save has no buffer and only asks for the length of the saved block.
    if (Image_SaveHeader(decoded, keyMaterial, keyMaterialLength, nullptr, &length) != 0) {
        CV_LOG(ProgramLogger(), "Image_SaveHeader 1 failed\n");
        return 0;
    }
    block = mem::LockedBuffer(length);
    // The second save fills a locked buffer of exactly that length. An allocation that fails is
    // logged like a failed save.
    if (!block.valid() || Image_SaveHeader(decoded, keyMaterial, keyMaterialLength, block.data(), &length) != 0) {
        CV_LOG(ProgramLogger(), "Image_SaveHeader 2 failed\n");
        return 0;
    }
    return length;
}

}  // namespace

bool CreateFileImage(const files::File& file, uint32_t sectors, int sizeMode, CryptGuid keyAlgo, CryptGuid dataAlgo,
                     const void* keyMaterial, uint32_t keyMaterialLength, CryptGuid hashAlgo,
                     ImageCryptContext* context, const ImageProgress& progress, bool writeZeros, uint32_t* headerLength,
                     CreateImageFailure* failure) {
    CreateImageFailure ignored = CreateImageFailure::kNone;
    // Without a caller's slot, the stages are still tracked in a local that nobody reads.
    CreateImageFailure& failed = failure != nullptr ? *failure : ignored;
    // Every return before the header block reaches the file reports kHeader.
    failed = CreateImageFailure::kHeader;
    CV_LOG(ProgramLogger(), "CreateFileImage: hFile 0x%08X, Sectors 0x%08X, SizeMode %d, Password%c %s %s %s\n",
           uint32_t(file.fd()), sectors, sizeMode, keyMaterial != nullptr && keyMaterialLength != 0 ? '+' : '-',
           cvcipher::GuidToText(keyAlgo).c_str(), cvcipher::GuidToText(dataAlgo).c_str(),
           cvcipher::GuidToText(hashAlgo).c_str());
    // A null context fails right after the opening log line, before any memory is taken.
    if (context == nullptr) return false;
    mem::LockedBuffer header(sizeof(ImageHeader));
    mem::LockedBuffer block;
    if (!header.valid()) {
        CV_LOG(ProgramLogger(), "Image_CreateHeader failed\n");
        return false;
    }
    const uint32_t length =
        BuildHeaderBlock(keyAlgo, dataAlgo, hashAlgo, sectors, keyMaterial, keyMaterialLength, header, block);
    if (length == 0) return false;
    // The length is given out before the context exists, so it is set even when a later step
    // fails.
    if (headerLength != nullptr) *headerLength = length;
    if (Image_CreateCryptContext(reinterpret_cast<const ImageHeader*>(header.data()), context) != 0) {
        CV_LOG(ProgramLogger(), "Image_CreateCryptContext\n");
        return false;
    }
    const char* step = nullptr;
    // The header write failure leaves failed at kHeader and skips the data area.
    if (const uint32_t error = file.WriteAt(0, block.data(), length, nullptr); error != win32::kSuccess) {
        SetLastError(error);
        step = "Create image failed: Disk write failed";
    } else {
        // The failure kind switches before the data area, so a failed area write is told apart
        // from a failed header.
        failed = sizeMode == kSizeRandomFill ? CreateImageFailure::kRandomFill : CreateImageFailure::kDataArea;
        // The data area starts at the header block's length, directly after it.
        DataArea area(file, sectors, length, context, progress);
        switch (sizeMode) {
            case kSizeAllocate: step = area.Allocate(writeZeros); break;
            case kSizeRandomFill: step = area.FillRandom(); break;
            case kSizeSparse: step = area.MakeSparse(); break;
            // kSizeVariable and unknown modes leave step null, so the file holds the header alone
            // and the call succeeds.
            default: break;
        }
        if (step == kCancelled) failed = CreateImageFailure::kCancelled;
    }
    if (step != nullptr) {
        CV_LOG(ProgramLogger(), "%s\n", step);
        // From here on the context exists, so every failure after it destroys the context. On
        // success the caller owns it and must destroy it.
        Image_DestroyCryptContext(context);
        return false;
    }
    failed = CreateImageFailure::kNone;
    CV_LOG(ProgramLogger(), "Create image succeess\n");
    return true;
}

}  // namespace cv::volume

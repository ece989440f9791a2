/*
 * Re-encrypts a disk image in place, moving its data from the sector keys of its current header to
 * those of a renewed header of the same length, and keeps progress in a state file beside the
 * image so that a cut run can go on. Open holds the image unshared and reads its first bytes;
 * ReadState then finds either a run that is already finished, a fresh image, or a run to continue
 * with its count and new header block. Prepare begins a fresh run by renewing the keys and
 * creating the state file with a count of 0. Run recovers any cut batch from the journal, then
 * pipelines three page-aligned buffers through a background read, worker ciphering and a
 * journalled write, flush and count commit. Complete writes the new block over the old header and
 * removes the journal and the state file; Run needs a state file from Open or Prepare, and
 * Complete needs every sector counted.
 */
#include "volume/recrypt/image_recryption.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/headerfile/header_journal.h"
#include "volume/headerfile/journal_place.h"
#include "volume/helpers/program_context.h"
#include "volume/image_header.h"
#include "volume/keys/key_build.h"
#include "volume/partition/background_read.h"
#include "volume/partition/chunk_run.h"
#include "volume/partition/sector_store.h"
#include "volume/partition/state_file_io.h"
#include "volume/recrypt/recrypt_state.h"
#include "volume/recrypt/recrypt_steps.h"
#include "volume/recrypt/recrypt_workers.h"

namespace cv::volume {
namespace {

namespace pf = partition_files;

CLogger& Log() { return ProgramLogger(); }

// The data area holds fewer than 2^32 sectors: sector numbers are 32-bit.
constexpr uint64_t kMaxRecryptSectors = uint64_t(1) << 32;
// Alignment of the batch buffers, and the largest memory alignment DirectDataIo accepts for direct
// I/O.
constexpr size_t kPageSize = 4096;

// Reads the locked buffer's bytes as a header, so every buffer given here must hold at least
// sizeof(ImageHeader) bytes.
ImageHeader& HeaderOf(mem::LockedBuffer& memory) { return *reinterpret_cast<ImageHeader*>(memory.data()); }

// Decodes a header block with the key material; an ImageHeader status.
int LoadHeader(std::span<const uint8_t> block, const mem::LockedBuffer& key, uint32_t keyLength,
               mem::LockedBuffer& out) {
    // A buffer whose allocation failed yields the header library's no-memory status before any
    // decoding is tried.
    if (!out.valid()) return IMAGE_NO_LOCKED_MEMORY;
    // Decodes straight into the locked buffer, so the decoded keys are only ever held in locked
    // memory.
    return Image_LoadHeader(block.data(), uint32_t(block.size()), key.data(), keyLength, &HeaderOf(out));
}

// Both headers carry the same sector keys: data under one is under the other.
bool SameSectorKeys(const ImageHeader& a, const ImageHeader& b) {
    // The whole MasterKey array is compared, bytes past MasterKeyLength included, together with
    // the algorithm, IV and flags; any one difference means the data must be re-encrypted.
    return a.DataAlgo == b.DataAlgo && a.MasterKeyLength == b.MasterKeyLength &&
           std::memcmp(a.MasterKey, b.MasterKey, sizeof a.MasterKey) == 0 &&
           std::memcmp(a.ScramblerIV, b.ScramblerIV, sizeof a.ScramblerIV) == 0 && a.ScrambleFlags == b.ScrambleFlags;
}

// Old sectors in, new sectors out; sector numbers count from the data start.
class RecryptTransform final : public SectorTransform {
public:
    // Holds references only: Recover builds it over the member contexts, which must be created
    // first and must outlive it.
    RecryptTransform(ImageCryptContext& from, ImageCryptContext& to) : from_(from), to_(to) {}
    bool Transform(ChunkDirection direction, uint64_t firstSector, uint32_t count, uint8_t* sectors) override {
        // The cipher takes 32-bit sector numbers, so a run that would pass 2^32 is refused; for
        // example, first 4294967290 with count 10 ends at 4294967300 and returns false.
        if (direction != ChunkDirection::kUp || firstSector + count > kMaxRecryptSectors) return false;
        // Decrypts in place under the old context, then encrypts the same bytes under the new one
        // with the same sector numbers; a failed decrypt skips the encryption.
        return Image_DecryptSectors(&from_, sectors, count, uint32_t(firstSector)) == 0 &&
               Image_EncryptSectors(&to_, sectors, count, uint32_t(firstSector)) == 0;
    }

private:
    ImageCryptContext& from_;
    ImageCryptContext& to_;
};

// Memory from aligned_alloc is released with free, not delete.
struct FreeDeleter {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// The image's data moved with direct I/O while this lives, where its file
// system takes it at 512-byte offsets from page-aligned memory: copying
// every byte through the page cache costs more than the disk. The header
// and the recovery, with buffers of any alignment, run without it.
class DirectDataIo {
public:
    explicit DirectDataIo(int fd) : fd_(fd) {
        struct statx info {};
        // Statx on the descriptor itself (an empty path with AT_EMPTY_PATH). Direct I/O is turned
        // on only if the file system reports its alignment, the offset alignment is nonzero and
        // divides into the sector size bound, and the memory alignment fits a page; otherwise
        // flags_ stays -1 and I/O stays buffered.
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0 || (info.stx_mask & STATX_DIOALIGN) == 0 ||
            info.stx_dio_offset_align == 0 || info.stx_dio_offset_align > kRecryptSectorSize ||
            info.stx_dio_mem_align > kPageSize) {
            return;
        }
        // The old flags are kept so the destructor can restore them; if setting O_DIRECT fails,
        // flags_ goes back to -1 and the destructor leaves the descriptor alone.
        flags_ = ::fcntl(fd, F_GETFL);
        if (flags_ < 0 || ::fcntl(fd, F_SETFL, flags_ | O_DIRECT) != 0) flags_ = -1;
    }
    ~DirectDataIo() {
        // Clears O_DIRECT again, so the header rewrite and later I/O go through the page cache.
        if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
    }
    // Not copyable: each copy would restore the flags on its own.
    DirectDataIo(const DirectDataIo&) = delete;
    DirectDataIo& operator=(const DirectDataIo&) = delete;

private:
    int fd_;
    int flags_ = -1;
};

// The state file by name in the image's folder, a regular file of one of
// `owners` with one link, held unshared as the image is: no second run or
// status probe reads it while this one writes it.
uint32_t OpenStateUnshared(int folder, const std::string& name, std::span<const uid_t> owners, UniqueFd& out) {
    UniqueFd fd;
    if (const uint32_t error = detail::OpenTrustedEntry(folder, name, owners, true, fd); error != win32::kSuccess) {
        return error;
    }
    struct stat info {};
    // A failed fstat, or a file with a second hard link, is refused as access denied.
    if (::fstat(fd.get(), &info) != 0 || info.st_nlink != 1) return win32::kAccessDenied;
    // Held for read and write with no sharing; a sharing violation is passed up unchanged, which
    // ReadState reports as kInUse.
    const uint32_t held = files::HoldShareMode(fd.get(), files::kRead | files::kWrite, files::kShareNone);
    // The descriptor is handed over only once the share hold is in place.
    if (held == win32::kSuccess) out = std::move(fd);
    return held;
}

// Removes the temporary state files a run cut while it created one left
// beside the image: the opening user's only, the others are theirs.
void RemoveUnfinishedStates(int folder, const std::string& imageName) {
    // A descriptor of its own: the listing moves and closes it.
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed openat gives fdopendir -1, which also ends here without removing anything.
    if (listing == nullptr) return;
    // Only entries of the opening user count as trusted here.
    const uid_t self[] = {detail::OpeningUser()};
    // Names are gathered first and removed only after closedir, so no entry is removed while
    // readdir is still walking the folder.
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing)) {
        // An entry must both match the temporary-name pattern for this image and be trusted.
        if (IsRecryptTemporaryName(imageName, entry->d_name) &&
            detail::LookAtEntry(folder, entry->d_name, self) == detail::EntryTrust::kTrusted) {
            left.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : left) {
        CV_LOG(Log(), "Removing '%s', left by a cut run\n", name.c_str());
        detail::RemoveEntry(folder, name);
    }
}

}  // namespace

// One batch's sectors, page-aligned for large reads and writes, and their
// source hashes.
struct ImageRecryption::BatchBuffer {
    // aligned_alloc returns null on failure; Run checks every buffer's sectors before use. One
    // hash is kept per sector of capacity.
    explicit BatchBuffer(uint32_t capacity)
        : sectors(static_cast<uint8_t*>(std::aligned_alloc(kPageSize, RoundedUp(capacity)))), hashes(capacity) {}
    static size_t RoundedUp(uint32_t capacity) {
        // Rounds the byte size up to a whole page, since aligned_alloc takes a size that is a
        // multiple of its alignment; with 512-byte sectors, a capacity of 9 gives 4608 bytes,
        // rounded to 8192.
        return (size_t(capacity) * kRecryptSectorSize + kPageSize - 1) / kPageSize * kPageSize;
    }
    std::unique_ptr<uint8_t, FreeDeleter> sectors;
    std::vector<SectorHash> hashes;
};

namespace {

// The count kept in the state file's first four bytes, rewritten in place.
class StateFileCounter final : public ChunkCounter {
public:
    explicit StateFileCounter(int fd) : fd_(fd) {}
    uint32_t Commit(uint64_t count) override {
        // The count must fit the four stored bytes.
        if (count >= kMaxRecryptSectors) return win32::kInvalidParameter;
        uint8_t bytes[kRecryptCountSize];
        // Little-endian: count 0x01020304 is stored as 04 03 02 01.
        for (size_t i = 0; i < kRecryptCountSize; ++i) bytes[i] = uint8_t(count >> (8 * i));
        // Rewritten at offset 0 in place, leaving the header block after it untouched.
        return pf::RewriteInPlace(fd_, bytes, 0);
    }

private:
    int fd_;
};

}  // namespace

const char* RecryptErrorText(RecryptError error) {
    switch (error) {
        case RecryptError::kNone:
        // No text key for success or a requested stop.
        case RecryptError::kStopped: return "";
        case RecryptError::kOpenFailed:
        case RecryptError::kReadFailed:
        case RecryptError::kBadStateFile: return "STR_FAILED_READ_FILE";
        // The text of the "Image in use" dialog (Dialogs.txt, which the programs load with their own texts).
        case RecryptError::kInUse: return "CAP_0034_IDC_STATIC0";
        case RecryptError::kNotOwner: return "STR_RECRYPT_NOT_OWNER";
        case RecryptError::kNameTaken: return "STR_RECRYPT_NAME_TAKEN";
        case RecryptError::kWrongKey: return "STR_INVALID_PASSWORD";
        case RecryptError::kInvalidImage: return "STR_INVALID_IMAGE";
        case RecryptError::kOtherHeaderLength: return "STR_RECRYPT_HEADER_LENGTH";
        case RecryptError::kSectorSize: return "STR_RECRYPT_SECTOR_SIZE";
        case RecryptError::kTooLarge: return "STR_RECRYPT_TOO_LARGE";
        case RecryptError::kNoAlgorithm:
        case RecryptError::kWriteFailed: return "STR_FAILED_WRITE_FILE";
    }
    // Reached only by a value outside the enumerators.
    return "STR_FAILED_WRITE_FILE";
}

// Allocation failures are not reported here; Open checks each buffer's valid().
ImageRecryption::ImageRecryption()
    : key_(kKeyMaterialSize), oldHeader_(sizeof(ImageHeader)), newHeader_(sizeof(ImageHeader)) {}

// Frees the crypt contexts only if CreateContexts made them.
ImageRecryption::~ImageRecryption() { DestroyContexts(); }

RecryptError ImageRecryption::Open(const std::string& imagePath, std::span<const uint8_t> keyMaterial) {
    CV_LOG(Log(), "User supplied image name: <%s>\n", imagePath.c_str());
    // Any failed locked allocation, or key material longer than the locked key buffer, ends the
    // open as an invalid image.
    if (!key_.valid() || !oldHeader_.valid() || !newHeader_.valid() || keyMaterial.size() > key_.size()) {
        CV_LOG(Log(), "Not enough memory to allocate %d bytes\n", int(sizeof(ImageHeader)));
        return RecryptError::kInvalidImage;
    }
    // Key material is copied into locked memory; keyLength_ keeps its real length for every header
    // decode and save.
    std::copy(keyMaterial.begin(), keyMaterial.end(), key_.data());
    keyLength_ = uint32_t(keyMaterial.size());

    struct stat info {};
    // Opened unshared: while this object lives, no other opener can get the image.
    const uint32_t opened = files::File::Open(imagePath, files::kRead | files::kWrite, files::kShareNone,
                                              files::Disposition::kOpenExisting, image_);
    if (opened == win32::kSharingViolation) {
        CV_LOG(Log(), "The image is in use (mounted, or open in another run)\n");
        return RecryptError::kInUse;
    }
    // Only a regular file is accepted; the image is closed again on this path.
    if (opened != win32::kSuccess || ::fstat(image_.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        CV_LOG(Log(), "Failed to open selected image\n");
        image_.Close();
        return RecryptError::kOpenFailed;
    }
    detail::JournalPlace place;
    // Gives the folder's descriptor and the image's name in it, from which the state and journal
    // names are built.
    if (detail::LocateJournal(image_.fd(), place) != win32::kSuccess) {
        CV_LOG(Log(), "Failed to open selected image\n");
        return RecryptError::kOpenFailed;
    }
    folder_ = std::move(place.folder);
    imageName_ = std::move(place.imageName);

    // A fixed-size read of the image start; a short read counts as a failure.
    std::vector<uint8_t> start(kRecryptHeaderReadSize);
    size_t done = 0;
    if (ReadImageHeaderBlock(image_, start.data(), start.size(), &done) != win32::kSuccess || done != start.size()) {
        CV_LOG(Log(), "Failed to read file\n");
        return RecryptError::kReadFailed;
    }
    // The file size is passed on so CheckOldHeader can confirm the file holds the whole volume.
    return ReadState(start, uint64_t(info.st_size));
}

RecryptError ImageRecryption::ReadState(std::span<const uint8_t> imageStart, uint64_t fileSize) {
    const std::string name = imageName_ + kRecryptStateSuffix;
    const std::vector<uid_t> owners = detail::ImageOwners(image_.fd());
    uid_t owner = 0;
    // Absent means a fresh image; an ignored entry is treated the same as absent but logged with
    // its owner's uid; a trusted entry is opened unshared.
    switch (detail::LookAtEntry(folder_.get(), name, owners, &owner)) {
        case detail::EntryTrust::kAbsent: break;
        case detail::EntryTrust::kIgnored:
            // Another user's file, a link, a folder: no run of the image's.
            CV_LOG(Log(), "'%s' is no state file of root's or the image owner's (uid %u): ignored\n", name.c_str(),
                   unsigned(owner));
            break;
        case detail::EntryTrust::kTrusted:
            if (const uint32_t opened = OpenStateUnshared(folder_.get(), name, owners, state_);
                opened != win32::kSuccess) {
                CV_LOG(Log(), "Failed to read start data\n");
                // A sharing violation means another run or probe holds the state file.
                return opened == win32::kSharingViolation ? RecryptError::kInUse : RecryptError::kBadStateFile;
            }
            continuing_ = true;
            break;
    }
    if (continuing_ &&
        pf::ReadStateFile(state_.get(), kRecryptCountSize + kMaxHeaderBlock, stateBytes_) != win32::kSuccess) {
        CV_LOG(Log(), "Failed to read start data\n");
        return RecryptError::kBadStateFile;
    }
    // The image may already carry the state file's block (a run cut after
    // the header went in): it is finished and never read as the old header.
    if (continuing_ && stateBytes_.size() > kRecryptCountSize &&
        IsHeaderBlockLength(stateBytes_.size() - kRecryptCountSize) &&
        std::equal(stateBytes_.begin() + kRecryptCountSize, stateBytes_.end(), imageStart.begin())) {
        const std::span<const uint8_t> block(stateBytes_.data() + kRecryptCountSize,
                                             stateBytes_.size() - kRecryptCountSize);
        if (const RecryptError error = Decode(block, newHeader_, RecryptError::kBadStateFile);
            error != RecryptError::kNone) {
            return error;
        }
        CV_LOG(Log(), "The image already carries its new header\n");
        // Run then returns at once and Complete only removes the journal and the state file.
        finished_ = true;
        return RecryptError::kNone;
    }
    // Otherwise the image start is the old header; a wrong key is reported as kWrongKey.
    if (const RecryptError error = Decode(imageStart, oldHeader_, RecryptError::kInvalidImage);
        error != RecryptError::kNone) {
        return error;
    }
    // Must come before parsing the state, which needs dataStart_ and total_.
    if (const RecryptError error = CheckOldHeader(fileSize); error != RecryptError::kNone) return error;
    // A fresh image: Prepare must create the state file before Run.
    if (!continuing_) {
        CV_LOG(Log(), "Image is not already in recryption process\n");
        return RecryptError::kNone;
    }
    // A parsed state's block has exactly the image's header length and its count is at most
    // total_.
    const auto state = ParseRecryptState(stateBytes_, size_t(dataStart_), total_);
    if (!state) {
        CV_LOG(Log(), "Failed to obtain header size\n");
        return RecryptError::kBadStateFile;
    }
    count_ = state->count;
    return TakeNewBlock(state->block);
}

RecryptError ImageRecryption::Decode(std::span<const uint8_t> block, mem::LockedBuffer& out,
                                     RecryptError otherwise) const {
    const int loaded = LoadHeader(block, key_, keyLength_, out);
    // A key mismatch is kWrongKey whatever the caller passes.
    if (loaded == IMAGE_NO_MATCH) {
        CV_LOG(Log(), "LoadHeader failed: Invalid password\n");
        return RecryptError::kWrongKey;
    }
    if (loaded != IMAGE_OK) {
        CV_LOG(Log(), "LoadHeader unsuccessful: code %d\n", loaded);
        // Any other failure takes the caller's error: a damaged state block reads as a bad state
        // file, a damaged image as an invalid image.
        return otherwise;
    }
    return RecryptError::kNone;
}

RecryptError ImageRecryption::CheckOldHeader(uint64_t fileSize) {
    const ImageHeader& header = HeaderOf(oldHeader_);
    // Only the one sector size that the batch buffers and the cipher use is supported.
    if (header.SectorSize != kRecryptSectorSize) {
        CV_LOG(Log(), "Image sector size %u is not supported\n", header.SectorSize);
        return RecryptError::kSectorSize;
    }
    // The header length must be a valid block length and the volume must be made of whole sectors.
    if (!IsHeaderBlockLength(header.HeaderLength) || header.VolumeSize % kRecryptSectorSize != 0) {
        CV_LOG(Log(), "LoadHeader unsuccessful: header length %u\n", header.HeaderLength);
        return RecryptError::kInvalidImage;
    }
    dataStart_ = header.HeaderLength;
    total_ = header.VolumeSize / kRecryptSectorSize;
    // Sector numbers passed to the cipher are 32-bit, so the volume must have fewer than 2^32
    // sectors.
    if (total_ >= kMaxRecryptSectors) {
        CV_LOG(Log(), "Image of %llu sectors is too large\n", static_cast<unsigned long long>(total_));
        return RecryptError::kTooLarge;
    }
    // For example, HeaderLength 4096 and VolumeSize 1048576 need a file of at least 1052672 bytes.
    if (fileSize < dataStart_ + header.VolumeSize) {
        CV_LOG(Log(), "Image file is shorter than its volume\n");
        return RecryptError::kInvalidImage;
    }
    return RecryptError::kNone;
}

// The block is taken by value and moved into newBlock_ only once it is checked.
RecryptError ImageRecryption::TakeNewBlock(std::vector<uint8_t> block) {
    if (const RecryptError error = Decode(block, newHeader_, RecryptError::kBadStateFile);
        error != RecryptError::kNone) {
        return error;
    }
    const ImageHeader& oldHeader = HeaderOf(oldHeader_);
    const ImageHeader& newHeader = HeaderOf(newHeader_);
    // The new header must describe this very image: same sector size, header length, volume size
    // and disk ID.
    if (newHeader.SectorSize != oldHeader.SectorSize || newHeader.HeaderLength != oldHeader.HeaderLength ||
        newHeader.VolumeSize != oldHeader.VolumeSize ||
        std::memcmp(newHeader.DiskID, oldHeader.DiskID, sizeof oldHeader.DiskID) != 0) {
        CV_LOG(Log(), "The state file belongs to another image\n");
        return RecryptError::kBadStateFile;
    }
    // Kept for Complete's rewrite and as the source of the key digest tied to the journal.
    newBlock_ = std::move(block);
    // The old header already holds the new sector keys: every sector is new.
    if (SameSectorKeys(oldHeader, newHeader)) finished_ = true;
    return RecryptError::kNone;
}

RecryptError ImageRecryption::Prepare(const RecryptAlgorithms& algorithms) {
    // A state file or a finished image already fixes the new header; nothing more is made.
    if (continuing_ || finished_) return RecryptError::kNone;
    // The state file will be the opening user's: it must count.
    const std::vector<uid_t> owners = detail::ImageOwners(image_.fd());
    // The opening user must be among the image's owners, or the state file would be one that
    // ReadState ignores.
    if (const uid_t user = detail::OpeningUser(); std::find(owners.begin(), owners.end(), user) == owners.end()) {
        CV_LOG(Log(), "User %u is neither root nor the image's owner: no re-encryption begins\n", unsigned(user));
        return RecryptError::kNotOwner;
    }
    // A separate locked copy is renewed, so the old header still decrypts the data.
    mem::LockedBuffer renewed(sizeof(ImageHeader));
    if (!renewed.valid()) {
        CV_LOG(Log(), "Failed to alloc memory\n");
        return RecryptError::kNoAlgorithm;
    }
    HeaderOf(renewed) = HeaderOf(oldHeader_);
    // Every failure here, memory included, is reported as kNoAlgorithm.
    if (Image_RenewHeaderKeys(&HeaderOf(renewed), algorithms.keyAlgo, algorithms.hashAlgo, algorithms.dataAlgo) !=
        IMAGE_OK) {
        CV_LOG(Log(), "Failed to change algo\n");
        return RecryptError::kNoAlgorithm;
    }
    uint32_t size = 0;
    // With a null output this call only reports the size the block needs.
    if (Image_SaveHeader(&HeaderOf(renewed), key_.data(), keyLength_, nullptr, &size) != IMAGE_OK) {
        CV_LOG(Log(), "Failed to save header\n");
        return RecryptError::kNoAlgorithm;
    }
    // The data stay where they are: the new block must fill the old one's place exactly.
    if (size != dataStart_) {
        CV_LOG(Log(), "The new algorithms need a header of %u bytes, the image has %llu\n", size,
               static_cast<unsigned long long>(dataStart_));
        return RecryptError::kOtherHeaderLength;
    }
    std::vector<uint8_t> block(size);
    // The second call fills the block sized by the first.
    if (Image_SaveHeader(&HeaderOf(renewed), key_.data(), keyLength_, block.data(), &size) != IMAGE_OK) {
        CV_LOG(Log(), "Failed to save header\n");
        return RecryptError::kNoAlgorithm;
    }
    const std::string name = imageName_ + kRecryptStateSuffix;
    // Nothing is begun that another user's entry at the journal's name would
    // stop after the state file keeps the image from being mounted.
    for (const std::string& needed : {name, imageName_ + kRecryptJournalSuffix}) {
        if (const RecryptError error = MakeWayFor(needed); error != RecryptError::kNone) return error;
    }
    // Under a name of random digits: one another user put in place first
    // would stop the creation.
    RemoveUnfinishedStates(folder_.get(), imageName_);
    // An empty tag counts as a failure.
    const std::string tag = detail::NewJournalTag();
    if (tag.empty() ||
        pf::CreateStateFileWhole(folder_.get(), name, EncodeRecryptState(0, block), 0600,
                                 RecryptTemporaryName(imageName_, tag)) != win32::kSuccess ||
        OpenStateUnshared(folder_.get(), name, owners, state_) != win32::kSuccess) {
        CV_LOG(Log(), "Failed to write start data\n");
        // On any failure, a trusted entry at the state name is removed, so no half-made state is
        // later taken for a run to continue.
        if (detail::LookAtEntry(folder_.get(), name, owners) == detail::EntryTrust::kTrusted) {
            detail::RemoveEntry(folder_.get(), name);
        }
        return RecryptError::kWriteFailed;
    }
    RecryptSeam::Reach(RecryptStep::kStateFileCreated);
    continuing_ = true;
    count_ = 0;
    // Checks the renewed header against the old; finished_ stays false unless the renewal gave the
    // same sector keys.
    return TakeNewBlock(std::move(block));
}

bool ImageRecryption::CreateContexts() {
    if (contexts_) return true;
    // Idempotent while the contexts exist.
    if (Image_CreateCryptContext(&HeaderOf(oldHeader_), &oldContext_) != 0) return false;
    if (Image_CreateCryptContext(&HeaderOf(newHeader_), &newContext_) != 0) {
        // If the second context fails the first is destroyed, so contexts_ false always means
        // neither exists.
        Image_DestroyCryptContext(&oldContext_);
        return false;
    }
    contexts_ = true;
    return true;
}

void ImageRecryption::DestroyContexts() {
    if (!contexts_) return;
    Image_DestroyCryptContext(&oldContext_);
    Image_DestroyCryptContext(&newContext_);
    contexts_ = false;
}

RecryptError ImageRecryption::CommitCount(uint64_t count) {
    StateFileCounter counter(state_.get());
    // count_ moves only after the file holds the new count, so the in-memory count never runs
    // ahead of the file.
    if (counter.Commit(count) != win32::kSuccess) {
        CV_LOG(Log(), "Failed to save recryption progress\n");
        return RecryptError::kWriteFailed;
    }
    count_ = count;
    RecryptSeam::Reach(RecryptStep::kCountWritten);
    return RecryptError::kNone;
}

FolderJournalStore ImageRecryption::Journal() const {
    // The journal is named after the image and trusts the image's owners.
    return FolderJournalStore(folder_.get(), imageName_ + kRecryptJournalSuffix, detail::ImageOwners(image_.fd()));
}

RecryptError ImageRecryption::MakeWayFor(const std::string& name) const {
    const std::vector<uid_t> owners = detail::ImageOwners(image_.fd());
    uid_t owner = 0;
    // An absent or trusted entry needs nothing.
    if (detail::LookAtEntry(folder_.get(), name, owners, &owner) != detail::EntryTrust::kIgnored) {
        return RecryptError::kNone;
    }
    // Another user's file, a link, a folder, a FIFO: never read, never followed.
    CV_LOG(Log(), "'%s' is no file of root's or the image owner's (uid %u): ignored\n", name.c_str(), unsigned(owner));
    const uint32_t cleared = detail::ClearUntrustedEntry(folder_.get(), name, owners);
    // kFileExists means the entry could not be removed by this user.
    if (cleared == win32::kFileExists) {
        CV_LOG(Log(), "'%s' stands in the way and only uid %u or root may remove it: no re-encryption\n", name.c_str(),
               unsigned(owner));
        return RecryptError::kNameTaken;
    }
    if (cleared != win32::kSuccess) {
        CV_LOG(Log(), "Failed to remove '%s': %u\n", name.c_str(), cleared);
        return RecryptError::kWriteFailed;
    }
    CV_LOG(Log(), "Removed '%s'\n", name.c_str());
    return RecryptError::kNone;
}

RecryptError ImageRecryption::Recover() {
    // Runs at most once per object.
    if (recovered_) return RecryptError::kNone;
    // Sectors are counted from dataStart_, so sector 0 is the first data sector.
    FdSectorStore store(image_.fd(), dataStart_, kRecryptSectorSize, total_);
    RecryptTransform transform(oldContext_, newContext_);
    FolderJournalStore journal = Journal();
    StateFileCounter counter(state_.get());
    const ChunkRecovery recovery =
        RecoverChunk(store, transform, journal, counter, count_, kRecryptOperation, RecryptKeyDigest(newBlock_));
    if (recovery.outcome == ChunkRecoveryOutcome::kFailed) {
        CV_LOG(Log(), "Recovery of the cut batch failed: %u\n", recovery.error);
        return RecryptError::kWriteFailed;
    }
    // Any outcome other than a failure is accepted; the count it returns replaces count_.
    count_ = recovery.count;
    recovered_ = true;
    RecryptSeam::Reach(RecryptStep::kRecovered);
    return RecryptError::kNone;
}

ImageRecryption::PlannedBatch ImageRecryption::PlanBatch(uint64_t from) const {
    const off_t at = off_t(dataStart_ + from * kRecryptSectorSize);
    uint64_t first = from;
    // Finds the first data at or after the batch's start, so sparse regions are never read or
    // written.
    const off_t data = ::lseek(image_.fd(), at, SEEK_DATA);
    if (data < 0) {
        // No data past this point (ENXIO), or no hole support: nothing to skip then.
        if (errno == ENXIO) return {total_, 0};
    } else if (data > at) {
        // Rounds down to a sector, capped at total_; for example, with dataStart_ 4096 and
        // 512-byte sectors, data at 1052672 gives sector 2048.
        first = std::min(total_, (uint64_t(data) - dataStart_) / kRecryptSectorSize);
    }
    const uint64_t left = total_ - first;
    const off_t start = off_t(dataStart_ + first * kRecryptSectorSize);
    const off_t hole = ::lseek(image_.fd(), start, SEEK_HOLE);
    uint64_t run = left;
    if (hole > start) {
        // Rounds up so a partly filled sector before the hole is included; with 512-byte sectors,
        // a hole 1000 bytes past start gives 2 sectors.
        run = std::min(left, (uint64_t(hole) - uint64_t(start) + kRecryptSectorSize - 1) / kRecryptSectorSize);
    }
    // Otherwise the run is the rest of the volume, capped at one batch.
    return {first, uint32_t(std::min<uint64_t>(run, batchSectors_))};
}

RecryptError ImageRecryption::ReadBatch(const PlannedBatch& planned, BatchBuffer& buffer) {
    FdSectorStore store(image_.fd(), dataStart_, kRecryptSectorSize, total_);
    if (store.ReadSectors(planned.first, planned.sectors, buffer.sectors.get()) != win32::kSuccess) {
        CV_LOG(Log(), "Failed to read sectors %llu+%u\n", static_cast<unsigned long long>(planned.first),
               planned.sectors);
        // A read failure is reported as kWriteFailed.
        return RecryptError::kWriteFailed;
    }
    return RecryptError::kNone;
}

RecryptError ImageRecryption::WriteBatch(const std::atomic<bool>& stop, const RecryptProgressSink& progress,
                                         const PlannedBatch& planned, const BatchBuffer& buffer) {
    FdSectorStore store(image_.fd(), dataStart_, kRecryptSectorSize, total_);
    FolderJournalStore journal = Journal();
    ChunkRun run(store, journal);
    // Run commits any skipped hole first, so the batch starts at count_.
    const ChunkBatch batch{kRecryptOperation,          ChunkDirection::kUp, kRecryptSectorSize, planned.sectors, count_,
                           RecryptKeyDigest(newBlock_)};
    // The source hashes go into the journal before any sector of the batch is overwritten.
    if (const uint32_t error = run.BeginHashed(batch, std::span(buffer.hashes).first(planned.sectors));
        error != win32::kSuccess) {
        CV_LOG(Log(), "Failed to write the chunk journal\n");
        // Another user's entry put at the name since the run began.
        return error == win32::kFileExists ? RecryptError::kNameTaken : RecryptError::kWriteFailed;
    }
    RecryptSeam::Reach(RecryptStep::kJournalWritten);
    uint32_t done = 0;
    // At least one piece is always written, even with stop already set; stop is checked only
    // between pieces.
    while (done < planned.sectors && !(done > 0 && stop.load())) {
        const uint32_t piece = std::min(kRecryptWriteSectors, planned.sectors - done);
        if (run.WriteTransformed(count_ + done, piece, buffer.sectors.get() + size_t(done) * kRecryptSectorSize) !=
            win32::kSuccess) {
            CV_LOG(Log(), "Failed to re-encrypt sectors %llu+%u\n", static_cast<unsigned long long>(count_ + done),
                   piece);
            return RecryptError::kWriteFailed;
        }
        // Progress is reported per chunk inside each written piece.
        for (const uint32_t end = done + piece; done < end;) {
            done += std::min(kRecryptChunkSectors, end - done);
            RecryptSeam::Reach(RecryptStep::kChunkWritten);
            if (progress) progress(count_ + done);
        }
    }
    // A batch stopped part way commits what it wrote; its journal, now of
    // another count, is never applied.
    if (store.Flush() != win32::kSuccess) {
        CV_LOG(Log(), "Failed to flush the image\n");
        return RecryptError::kWriteFailed;
    }
    RecryptSeam::Reach(RecryptStep::kImageSynced);
    return CommitCount(count_ + done);
}

RecryptError ImageRecryption::Run(const std::atomic<bool>& stop, const RecryptProgressSink& progress) {
    // An image that is finished or fully counted needs no run.
    if (finished_ || count_ == total_) return RecryptError::kNone;
    if (!state_.valid()) return RecryptError::kBadStateFile;
    if (!CreateContexts()) {
        CV_LOG(Log(), "Failed to create crypt context\n");
        return RecryptError::kInvalidImage;
    }
    // Checked again: an untrusted entry may have appeared at the journal's name since Prepare.
    if (const RecryptError error = MakeWayFor(imageName_ + kRecryptJournalSuffix); error != RecryptError::kNone) {
        return error;
    }
    // Recovery must come first: the batch plan starts from the count it returns.
    if (const RecryptError error = Recover(); error != RecryptError::kNone) return error;
    // Three buffers in a pipeline: while one batch is journalled, written and
    // synced, the workers cipher the next and the reader reads the one after.
    // Reader and workers go out of scope first, done with the buffers.
    BatchBuffer buffers[3] = {BatchBuffer(batchSectors_), BatchBuffer(batchSectors_), BatchBuffer(batchSectors_)};
    RecryptWorkers workers;
    if (!buffers[0].sectors || !buffers[1].sectors || !buffers[2].sectors ||
        !workers.Start(HeaderOf(oldHeader_), HeaderOf(newHeader_), RecryptWorkers::DefaultThreads())) {
        CV_LOG(Log(), "Failed to create crypt context\n");
        return RecryptError::kInvalidImage;
    }
    // The image's descriptor returns to buffered I/O when Run returns.
    const DirectDataIo direct(image_.fd());
    BackgroundRead<RecryptError> reader;
    struct Stage {
        PlannedBatch planned;
        BatchBuffer* buffer;
    };
    // The batch after a stage's; the end (no sectors) stays the end.
    const auto after = [this](const Stage& stage) {
        return stage.planned.sectors > 0 ? PlanBatch(stage.planned.first + stage.planned.sectors) : stage.planned;
    };
    const auto cipher = [&workers](const Stage& stage) {
        if (stage.planned.sectors == 0) return;
        // The sector number fits 32 bits, since total_ is below 2^32.
        workers.Begin(stage.buffer->sectors.get(), uint32_t(stage.planned.first), stage.planned.sectors,
                      stage.buffer->hashes.data());
    };
    const auto read = [this, &reader](const Stage& stage) {
        if (stage.planned.sectors == 0) return;
        // The stage is captured by value; the buffer it points to stays untouched until Join.
        reader.Start([this, stage] { return ReadBatch(stage.planned, *stage.buffer); });
    };

    // The first batch is read in the foreground and its ciphering started, filling the pipeline.
    Stage writing{PlanBatch(count_), &buffers[0]};
    if (writing.planned.sectors > 0) {
        if (const RecryptError error = ReadBatch(writing.planned, *writing.buffer); error != RecryptError::kNone) {
            return error;
        }
        cipher(writing);
    }
    Stage ciphering{after(writing), &buffers[1]};
    read(ciphering);
    BatchBuffer* spare = &buffers[2];
    while (true) {
        // Holes before a batch are skipped once the batch before it is committed.
        if (writing.planned.first > count_) {
            // A hole before this batch is counted as done before the batch is written.
            if (const RecryptError error = CommitCount(writing.planned.first); error != RecryptError::kNone) {
                return error;
            }
        }
        // The end marker: all sectors are committed.
        if (writing.planned.sectors == 0) break;
        // A stop is honored only between whole batches here.
        if (stop.load()) return RecryptError::kStopped;
        // Waits for the ciphering of the batch about to be written.
        if (!workers.Wait()) {
            CV_LOG(Log(), "Failed to re-encrypt sectors %llu+%u\n",
                   static_cast<unsigned long long>(writing.planned.first), writing.planned.sectors);
            return RecryptError::kWriteFailed;
        }
        // The next batch must be fully read before its ciphering starts.
        if (const RecryptError error = reader.Join(); error != RecryptError::kNone) return error;
        cipher(ciphering);
        const Stage reading{after(ciphering), spare};
        read(reading);
        // The write overlaps with ciphering the next batch and reading the one after.
        if (const RecryptError error = WriteBatch(stop, progress, writing.planned, *writing.buffer);
            error != RecryptError::kNone) {
            return error;
        }
        // Stopped part way through the batch.
        if (count_ != writing.planned.first + writing.planned.sectors) return RecryptError::kStopped;
        // The written buffer becomes the spare for the read after next.
        spare = writing.buffer;
        writing = ciphering;
        ciphering = reading;
    }
    if (progress) progress(count_);
    return RecryptError::kNone;
}

RecryptError ImageRecryption::Complete() {
    if (!finished_) {
        // Every sector must be counted and a new block held.
        if (count_ != total_ || newBlock_.empty()) return RecryptError::kWriteFailed;
        // The block read back must decode to the state file's header.
        const auto isNewHeader = [&](std::span<const uint8_t> written) {
            mem::LockedBuffer check(sizeof(ImageHeader));
            return LoadHeader(written, key_, keyLength_, check) == IMAGE_OK &&
                   SameSectorKeys(HeaderOf(check), HeaderOf(newHeader_));
        };
        // The block is read back and checked by isNewHeader before this counts as done.
        if (RewriteImageHeaderBlock(image_, newBlock_, isNewHeader) != win32::kSuccess) {
            CV_LOG(Log(), "Failed to write new image header\n");
            return RecryptError::kWriteFailed;
        }
        finished_ = true;
    }
    RecryptSeam::Reach(RecryptStep::kHeaderWritten);
    // Releases the unshared hold on the state file before it is removed.
    state_.Reset();
    // Another user's entry at the journal's name stays: it is not the run's.
    FolderJournalStore journal = Journal();
    // If the state file stays, the next Open finds the block already at the image start and only
    // removes the files.
    if (journal.Remove() != win32::kSuccess ||
        detail::RemoveEntry(folder_.get(), imageName_ + kRecryptStateSuffix) != win32::kSuccess) {
        CV_LOG(Log(), "Failed to remove the recryption state\n");
        return RecryptError::kWriteFailed;
    }
    RecryptSeam::Reach(RecryptStep::kFilesRemoved);
    CV_LOG(Log(), "Recryption succeeded\n");
    return RecryptError::kNone;
}

}  // namespace cv::volume

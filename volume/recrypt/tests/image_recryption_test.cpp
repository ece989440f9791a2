// Re-encrypting an image: whole runs in batches of several sizes, pause and
// continue, the resume rules, sparse holes, and every refusal (read-only,
// mounted and odd files among them, a user who does not own the image)
// leaving image and state file byte-identical.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/share_file.h"
#include "tests/support/as_user.h"
#include "volume/recrypt/recrypt_steps.h"
#include "tests/support/recrypt_fixture.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

// With a test cipher beside the open plug-in whose headers outgrow 512 bytes.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment(kRecryptPluginFolder));

// Filled by RecordStep once TheStepsComeInOrder installs it through RecryptSeam, and cleared
// before that run so that only its steps are compared.
std::vector<RecryptStep> gSteps;
void RecordStep(RecryptStep step) { gSteps.push_back(step); }

// The count is rebuilt little-endian from the first four bytes; fewer than four bytes read give 0.
uint32_t StateCount(const RecryptFolder& folder) {
    const Bytes bytes = ReadWhole(folder.state());
    return bytes.size() < 4 ? 0 : uint32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24);
}

TEST(ImageRecryptionTest, EveryBatchSizeEndsUnderTheNewAlgorithms) {
    // The last row: batches of several writes, one cut short, read and
    // ciphered while the one before is written.
    const struct {
        uint32_t batch;
        uint64_t sectors;
    } rows[] = {{kRecryptBatchSectors, 600},
                {256, 600},
                {100, 600},
                {1, 40},
                {2 * kRecryptWriteSectors + 5, 5 * kRecryptWriteSectors + 77}};
    // The rows are the default batch, batches that do and do not divide 600 sectors, one-sector
    // batches, and 41037 sectors in batches of 16389: each full batch takes three writes (8192,
    // 8192 and 5 sectors), and the last batch of 8259 sectors is cut short by the image's end.
    for (const auto& [batch, sectors] : rows) {
        SCOPED_TRACE("batch of " + std::to_string(batch));
        RecryptFolder folder(sectors);
        ASSERT_EQ(Recrypt(folder, kNewAlgorithms, batch), RecryptError::kNone);
        folder.ExpectDone();
        // After the rewrite a key other than the one used must still open no header.
        EXPECT_FALSE(folder.Header(Material("another password")).has_value());
    }
}

TEST(ImageRecryptionTest, TheStepsComeInOrder) {
    RecryptFolder folder(300);
    gSteps.clear();
    RecryptSeam::Set(&RecordStep);
    ASSERT_EQ(Recrypt(folder, kNewAlgorithms, 256), RecryptError::kNone);
    RecryptSeam::Set(nullptr);
    using S = RecryptStep;
    // With 300 sectors and batches of 256: the first batch writes two chunks of 128 sectors, the
    // second the remaining 44 as one chunk; each batch goes journal, chunks, image sync, count,
    // and the header and the removal come only after the last.
    const std::vector<RecryptStep> expected = {
        S::kStateFileCreated, S::kRecovered,     S::kJournalWritten, S::kChunkWritten, S::kChunkWritten,
        S::kImageSynced,      S::kCountWritten,  S::kJournalWritten, S::kChunkWritten, S::kImageSynced,
        S::kCountWritten,     S::kHeaderWritten, S::kFilesRemoved};
    EXPECT_EQ(gSteps, expected);
    folder.ExpectDone();
}

TEST(ImageRecryptionTest, TheStateFileIsWholeAndPrivate) {
    RecryptFolder folder;
    // The run must end in kStopped, so the state file is still there to be inspected.
    ASSERT_EQ(RunAndPause(folder, 1), RecryptError::kStopped);
    struct stat info {};
    ASSERT_EQ(::stat(folder.state().c_str(), &info), 0);
    // Only the permission bits are compared; the size must be exactly the 4-byte count plus one
    // header block.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(size_t(info.st_size), 4 + folder.headerLength());
    // Stopped after its first write, the batch commits what it wrote: whole chunks.
    const uint32_t count = StateCount(folder);
    // The stop is seen only between writes of up to 8192 sectors (64 chunks), so after the first
    // write the count is a whole number of 128-sector chunks from 128 to 8192.
    EXPECT_GE(count, kRecryptChunkSectors);
    EXPECT_LE(count, kRecryptWriteSectors);
    EXPECT_EQ(count % kRecryptChunkSectors, 0u);
    EXPECT_LT(count, folder.sectors());
    // The image still opens with its old header until the end.
    const auto header = folder.Header(folder.key());
    ASSERT_TRUE(header.has_value());
    EXPECT_TRUE(header->DataAlgo == kOldAlgorithms.data);
}

TEST(ImageRecryptionTest, PausedRunsContinueWhereTheyStopped) {
    RecryptFolder folder;
    ASSERT_EQ(RunAndPause(folder, 200), RecryptError::kStopped);
    const uint32_t paused = StateCount(folder);
    EXPECT_GT(paused, 0u);
    EXPECT_LT(paused, folder.sectors());
    // The algorithms chosen on continuing are ignored: the state file's count.
    ImageRecryption job;
    ASSERT_EQ(job.Open(folder.image().string(), folder.key()), RecryptError::kNone);
    EXPECT_TRUE(job.continuing());
    EXPECT_EQ(job.count(), paused);
    EXPECT_EQ(job.total(), folder.sectors());
    ASSERT_EQ(job.Prepare(ToRecrypt(kOldAlgorithms)), RecryptError::kNone);
    const std::atomic<bool> stop{false};
    ASSERT_EQ(job.Run(stop), RecryptError::kNone);
    ASSERT_EQ(job.Complete(), RecryptError::kNone);
    folder.ExpectDone();
}

TEST(ImageRecryptionTest, ResumeRulesAtTheEnd) {
    // Every sector done, the header not yet written: straight to the header.
    {
        RecryptFolder folder;
        {
            ImageRecryption job;
            ASSERT_EQ(job.Open(folder.image().string(), folder.key()), RecryptError::kNone);
            ASSERT_EQ(job.Prepare(ToRecrypt(kNewAlgorithms)), RecryptError::kNone);
            const std::atomic<bool> stop{false};
            ASSERT_EQ(job.Run(stop), RecryptError::kNone);
        }
        EXPECT_EQ(StateCount(folder), folder.sectors());
        ImageRecryption job;
        ASSERT_EQ(job.Open(folder.image().string(), folder.key()), RecryptError::kNone);
        EXPECT_EQ(job.count(), job.total());
        const std::atomic<bool> stop{false};
        ASSERT_EQ(job.Run(stop), RecryptError::kNone);
        ASSERT_EQ(job.Complete(), RecryptError::kNone);
        folder.ExpectDone();
    }
    // The header written, the state file left: finished, never read as the old header.
    {
        RecryptFolder folder;
        Bytes state;
        {
            ImageRecryption job;
            ASSERT_EQ(job.Open(folder.image().string(), folder.key()), RecryptError::kNone);
            ASSERT_EQ(job.Prepare(ToRecrypt(kNewAlgorithms)), RecryptError::kNone);
            const std::atomic<bool> stop{false};
            ASSERT_EQ(job.Run(stop), RecryptError::kNone);
            state = ReadWhole(folder.state());
            ASSERT_EQ(job.Complete(), RecryptError::kNone);
        }
        // The saved state file is put back after Complete removed it, as a crash between the
        // header write and the removal would leave it; the image must stay byte-identical, so the
        // header it now carries is taken as finished and not re-encrypted a second time.
        WriteAt(folder.state(), state, 0, true);
        const Bytes image = ReadWhole(folder.image());
        EXPECT_EQ(Recrypt(folder, kNewAlgorithms, 256, nullptr), RecryptError::kNone);
        EXPECT_EQ(ReadWhole(folder.image()), image);
        folder.ExpectDone();
    }
}

TEST(ImageRecryptionTest, AnImageOfNoSectorsOnlyGetsItsNewHeader) {
    RecryptFolder folder(0);
    // Shorter than the 8192 bytes read at the start, no image is taken.
    EXPECT_EQ(Recrypt(folder), RecryptError::kReadFailed);
    // Truncate extends the file with zeros to exactly 8192 bytes; with no data sectors the run has
    // nothing to cipher and goes straight to the header.
    ASSERT_EQ(::truncate(folder.image().c_str(), 8192), 0);
    ASSERT_EQ(Recrypt(folder), RecryptError::kNone);
    folder.ExpectDone();
}

// Holes are left as holes; the sectors with data are re-encrypted.
TEST(ImageRecryptionTest, SparseHolesAreSkipped) {
    RecryptFolder folder(4096);
    const Bytes whole = ReadWhole(folder.image());
    const size_t start = folder.headerLength();
    // Data in sectors [0, 64) and [2048, 2112); holes elsewhere.
    WriteAt(folder.image(), Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(start + 64 * 512)), 0, true);
    WriteAt(
        folder.image(),
        Bytes(whole.begin() + std::ptrdiff_t(start + 2048 * 512), whole.begin() + std::ptrdiff_t(start + 2112 * 512)),
        off_t(start + 2048 * 512));
    // Extending to the original length leaves the gaps between the two written ranges unallocated,
    // so they read as zeros.
    ASSERT_EQ(::truncate(folder.image().c_str(), off_t(whole.size())), 0);
    struct stat before {};
    ASSERT_EQ(::stat(folder.image().c_str(), &before), 0);
    // When st_blocks × 512 covers the whole file nothing is sparse and the test proves nothing, so
    // it is skipped.
    if (uint64_t(before.st_blocks) * 512 >= whole.size()) GTEST_SKIP() << "the file system keeps no holes";

    ASSERT_EQ(Recrypt(folder, kNewAlgorithms, 256), RecryptError::kNone);
    struct stat after {};
    ASSERT_EQ(::stat(folder.image().c_str(), &after), 0);
    // Allows 16 blocks of growth; filling the two gaps of 1984 sectors each would take far more.
    EXPECT_LE(after.st_blocks, before.st_blocks + 16) << "holes were filled";
    const Bytes plain = folder.Plain();
    ASSERT_EQ(plain.size(), folder.plain().size());
    for (const auto& [first, end] : {std::pair<size_t, size_t>{0, 64}, {2048, 2112}}) {
        EXPECT_TRUE(std::equal(plain.begin() + std::ptrdiff_t(first * 512), plain.begin() + std::ptrdiff_t(end * 512),
                               folder.plain().begin() + std::ptrdiff_t(first * 512)))
            << "sectors " << first << " to " << end;
    }
    const Bytes image = ReadWhole(folder.image());
    // Sectors 100 to 2000 lie inside the first hole and must still be zeros in the file, not
    // sectors ciphered from zeros.
    EXPECT_TRUE(std::all_of(image.begin() + std::ptrdiff_t(start + 100 * 512),
                            image.begin() + std::ptrdiff_t(start + 2000 * 512), [](uint8_t b) { return b == 0; }));
}

// Whatever goes wrong before the run, image and state file stay as they were.
TEST(ImageRecryptionTest, RefusalsChangeNothing) {
    const Bytes otherKey = Material("another password");
    struct Case {
        const char* name;
        std::function<void(RecryptFolder&)> arrange;
        RecryptError expected;
        const Bytes* key = nullptr;
    };
    const auto stateOf = [](RecryptFolder& f, const Bytes& bytes) { WriteAt(f.state(), bytes, 0, true); };
    const std::vector<Case> cases = {
        {"a wrong key before anything began", [](RecryptFolder&) {}, RecryptError::kWrongKey, &otherKey},
        {"a wrong key half way", [](RecryptFolder& f) { ASSERT_EQ(RunAndPause(f, 200), RecryptError::kStopped); },
         RecryptError::kWrongKey, &otherKey},
        {"a state file of 4 bytes", [&](RecryptFolder& f) { stateOf(f, Bytes(4, 0)); }, RecryptError::kBadStateFile},
        {"a state file of another header length",
         [&](RecryptFolder& f) { stateOf(f, EncodeRecryptState(0, Bytes(f.headerLength() + 512, 7))); },
         RecryptError::kBadStateFile},
        {"a count past the total",
         [&](RecryptFolder& f) {
             ASSERT_EQ(RunAndPause(f, 1), RecryptError::kStopped);
             Bytes state = ReadWhole(f.state());
             // The two low bytes set to 0xFF raise the count to at least 65535, which this case
             // expects to lie past the image's sectors.
             state[0] = 0xFF, state[1] = 0xFF;
             stateOf(f, state);
         },
         RecryptError::kBadStateFile},
        {"a state file opening only with another key",
         [&](RecryptFolder& f) {
             // A header with the new algorithms but saved under another key: the state file does
             // not open with the image's key.
             ImageHeader header =
                 NewHeader(kNewAlgorithms.key, kNewAlgorithms.hash, kNewAlgorithms.data, f.sectors() * 512);
             stateOf(f, EncodeRecryptState(0, SaveBlock(header, otherKey)));
         },
         RecryptError::kWrongKey},
        {"a state file of another image",
         [&](RecryptFolder& f) {
             // A fresh header saved under the image's own key opens, yet belongs to no run of this
             // image, so it is refused as a bad state file rather than as a wrong key.
             ImageHeader header =
                 NewHeader(kNewAlgorithms.key, kNewAlgorithms.hash, kNewAlgorithms.data, f.sectors() * 512);
             stateOf(f, EncodeRecryptState(0, SaveBlock(header, f.key())));
         },
         RecryptError::kBadStateFile},
        {"a state file with a second link",
         [&](RecryptFolder& f) {
             ASSERT_EQ(RunAndPause(f, 1), RecryptError::kStopped);
             // A second hard link to the state file is enough for Open to refuse it as a bad state
             // file.
             std::filesystem::create_hard_link(f.state(), f.folder() / "second");
         },
         RecryptError::kBadStateFile},
        {"an image under 8192 bytes", [](RecryptFolder& f) { ASSERT_EQ(::truncate(f.image().c_str(), 8191), 0); },
         RecryptError::kReadFailed},
        {"an image shorter than its volume",
         [](RecryptFolder& f) { ASSERT_EQ(::truncate(f.image().c_str(), off_t(f.headerLength() + 512 * 100)), 0); },
         RecryptError::kInvalidImage},
        {"a journal of another run beside it",
         [](RecryptFolder& f) { WriteAt(f.journal(), RandomBytes(600, 3), 0, true); }, RecryptError::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecryptFolder folder;
        c.arrange(folder);
        // The snapshots are taken after arrange, so only what Recrypt itself does is compared.
        const Bytes image = ReadWhole(folder.image());
        const bool hadState = std::filesystem::is_regular_file(folder.state());
        const Bytes state = hadState ? ReadWhole(folder.state()) : Bytes{};
        EXPECT_EQ(Recrypt(folder, kNewAlgorithms, 256, c.key), c.expected);
        if (c.expected == RecryptError::kNone) {
            folder.ExpectDone();
            continue;
        }
        EXPECT_EQ(ReadWhole(folder.image()), image);
        EXPECT_EQ(std::filesystem::is_regular_file(folder.state()), hadState);
        if (hadState) {
            EXPECT_EQ(ReadWhole(folder.state()), state);
        }
    }
}

TEST(ImageRecryptionTest, ImagesThatAreNoRegularFilesOrInUseAreNotOpened) {
    RecryptFolder folder;
    files::File mounted;
    // The image is held open as a mount would hold it; Open of the same image must then report
    // kInUse.
    ASSERT_EQ(folder.OpenAsMounted(mounted), 0u);
    ImageRecryption inUse;
    EXPECT_EQ(inUse.Open(folder.image().string(), folder.key()), RecryptError::kInUse);
    // The box says so, in the words of the "Image in use" dialog.
    EXPECT_STREQ(RecryptErrorText(RecryptError::kInUse), "CAP_0034_IDC_STATIC0");
    mounted.Close();

    // A directory, a FIFO, a character device and a missing path all give kOpenFailed.
    ImageRecryption directory;
    EXPECT_EQ(directory.Open(folder.folder().string(), folder.key()), RecryptError::kOpenFailed);
    const auto fifo = folder.folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ImageRecryption pipe;
    EXPECT_EQ(pipe.Open(fifo.string(), folder.key()), RecryptError::kOpenFailed);
    ImageRecryption device;
    EXPECT_EQ(device.Open("/dev/null", folder.key()), RecryptError::kOpenFailed);
    ImageRecryption missing;
    EXPECT_EQ(missing.Open((folder.folder() / "none.img").string(), folder.key()), RecryptError::kOpenFailed);

    // A file its user may only read; root may write any file, so a user
    // without rights runs it there.
    ASSERT_EQ(::chmod(folder.image().c_str(), 0444), 0);
    const Bytes before = ReadWhole(folder.image());
    const auto openReadOnly = [&] {
        ImageRecryption readOnly;
        return readOnly.Open(folder.image().string(), folder.key()) == RecryptError::kOpenFailed ? 0 : 1;
    };
    // Root may write any file, so as root the check runs as the nobody user; the lambda returns 0
    // only when Open gives kOpenFailed.
    EXPECT_EQ(::geteuid() == 0 ? cvdrv::testing::AsUser(cvdrv::testing::kNobody, openReadOnly) : openReadOnly(), 0);
    EXPECT_EQ(ReadWhole(folder.image()), before);
    // No state file may have been created by the refused open.
    EXPECT_FALSE(std::filesystem::exists(folder.state()));
}

TEST(ImageRecryptionTest, TheStateFileIsHeldUnsharedByTheRunThatHasIt) {
    RecryptFolder folder;
    ASSERT_EQ(RunAndPause(folder, 1), RecryptError::kStopped);
    const Bytes before = ReadWhole(folder.state());
    {
        ImageRecryption job;
        ASSERT_EQ(job.Open(folder.image().string(), folder.key()), RecryptError::kNone);
        files::File probe;
        // While the job has the state file open, an unshared open of it by anyone else fails.
        EXPECT_EQ(files::File::Open(folder.state(), files::kRead, files::kShareNone, files::Disposition::kOpenExisting,
                                    probe),
                  32u);
    }
    // And the other way round: a state file open elsewhere stops the run
    // before anything is written.
    files::File other;
    // A reader holding the state file with read sharing is enough for Open to return kInUse, and
    // the file's bytes stay as they were.
    ASSERT_EQ(
        files::File::Open(folder.state(), files::kRead, files::kShareRead, files::Disposition::kOpenExisting, other),
        0u);
    ImageRecryption job;
    EXPECT_EQ(job.Open(folder.image().string(), folder.key()), RecryptError::kInUse);
    EXPECT_EQ(ReadWhole(folder.state()), before);
}

// A state file counts only as root's or the image owner's (recrypt_state.h):
// one begun by another user who may write the image would keep no one from
// mounting it half re-encrypted. Refused before anything is written.
TEST(ImageRecryptionTest, OnlyRootOrTheImagesOwnerBeginsARun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user who does not own the image";
    RecryptFolder folder;
    // Folder and image are made writable by all, so the user nobody could write both and is
    // refused only for not owning the image.
    ASSERT_EQ(::chmod(folder.folder().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.image().c_str(), 0666), 0);
    const Bytes before = ReadWhole(folder.image());
    EXPECT_EQ(cvdrv::testing::AsUser(cvdrv::testing::kNobody, [&] { return int(Recrypt(folder)); }),
              int(RecryptError::kNotOwner));
    EXPECT_EQ(ReadWhole(folder.image()), before);
    // Exactly one entry, the image: no state file, journal or temporary file was created.
    const auto entries = std::distance(std::filesystem::directory_iterator(folder.folder()), {});
    EXPECT_EQ(entries, 1) << "nothing beside the image";
    EXPECT_STREQ(RecryptErrorText(RecryptError::kNotOwner), "STR_RECRYPT_NOT_OWNER");
    // The owner may.
    ASSERT_EQ(::chown(folder.image().c_str(), cvdrv::testing::kNobody, cvdrv::testing::kNobody), 0);
    EXPECT_EQ(cvdrv::testing::AsUser(cvdrv::testing::kNobody, [&] { return int(Recrypt(folder)); }),
              int(RecryptError::kNone));
    folder.ExpectDone();
}

TEST(ImageRecryptionTest, AlgorithmsGivingAnotherHeaderLengthAreRefusedBeforeAnyWrite) {
    RecryptFolder folder;
    // OtherLengthAlgorithms looks for ciphers whose header length differs from this image's; the
    // wide test cipher loaded by the global environment supplies them.
    const std::optional<Algorithms> other = OtherLengthAlgorithms(QueryAlgorithmKinds().ciphers, folder.headerLength());
    ASSERT_TRUE(other.has_value()) << "no wide test cipher in " << kRecryptPluginFolder;
    const Bytes image = ReadWhole(folder.image());
    // The refusal must come before the state file is created and before any write to the image.
    EXPECT_EQ(Recrypt(folder, *other), RecryptError::kOtherHeaderLength);
    EXPECT_FALSE(std::filesystem::exists(folder.state()));
    EXPECT_EQ(ReadWhole(folder.image()), image);
}

TEST(ImageRecryptionTest, ImagesTheEngineCannotTakeAreRefusedBeforeAnyWrite) {
    RecryptFolder folder;
    struct Case {
        const char* name;
        uint32_t sectorSize;
        uint64_t volumeSize;
        RecryptError expected;
    } const cases[] = {
        {"4096-byte sectors", 4096, 4096 * 16, RecryptError::kSectorSize},
        {"2^32 sectors", 512, (uint64_t(1) << 32) * 512, RecryptError::kTooLarge},
        {"2^32 - 1 sectors, a file too short", 512, ((uint64_t(1) << 32) - 1) * 512, RecryptError::kInvalidImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHeader header{};
        ASSERT_EQ(Image_CreateHeader(kOldAlgorithms.key, kOldAlgorithms.hash, kOldAlgorithms.data, c.volumeSize,
                                     c.sectorSize, &header),
                  IMAGE_OK);
        Bytes bytes = SaveBlock(header, folder.key());
        // Padded with 65536 bytes of 0x11 so the file is long enough for the 8192-byte read at its
        // start.
        bytes.resize(bytes.size() + 65536, 0x11);
        WriteAt(folder.image(), bytes, 0, true);
        EXPECT_EQ(Recrypt(folder), c.expected);
        EXPECT_EQ(ReadWhole(folder.image()), bytes);
        EXPECT_FALSE(std::filesystem::exists(folder.state()));
    }
}

}  // namespace
}  // namespace cv::volume::testing

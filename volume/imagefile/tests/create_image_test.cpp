// New images: the header block loads with the key material, the data area of
// each size mode has its length and contents, every phase can be cancelled
// within one piece, and failures leave no context behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "platform/base/last_error.h"
#include "volume/helpers/program_context.h"
#include "volume/image_header.h"
#include "volume/imagefile/create_image.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume {
namespace {

// Registers the cipher host environment once for every test in this program.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using Bytes = std::vector<uint8_t>;
// This equals the 64 KiB piece that CreateFileImage writes and reports by.
constexpr uint32_t kPiece = 64 * 1024;
const Bytes kKey{'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0, '!', 0};

// Records one progress call. The defaulted == operator lets whole call sequences be compared.
struct Call {
    int phase;
    uint32_t total;
    uint32_t done;
    bool operator==(const Call&) const = default;
};

class CreateImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
        folder_ = std::filesystem::temp_directory_path() / ("cvimage." + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ProgramLogger().Init(true, (folder_ / "program.log").string());
    }
    void TearDown() override {
        ProgramLogger().Init(false, "");
        std::filesystem::remove_all(folder_);
    }

    // Creates the image; the calls of the progress callback go to calls_,
    // which answers false on call number cancelAt (none when 0).
    bool Create(const std::string& name, uint32_t sectors, int mode, bool zeros = false, uint32_t cancelAt = 0) {
        calls_.clear();
        files::File file;
        EXPECT_EQ(files::File::Open(folder_ / name, files::kRead | files::kWrite, files::kShareRead,
                                    files::Disposition::kCreateAlways, file),
                  0u);
        // The context is reset to value-initialized bytes so that ContextGone can compare against
        // them.
        context_ = ImageCryptContext{};
        const bool created = CreateFileImage(
            file, sectors, mode, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES, kKey.data(), uint32_t(kKey.size()),
            CVALGOPEN_GUID_SHA256, &context_,
            [&](int phase, uint32_t total, uint32_t done) {
                calls_.push_back({phase, total, done});
                // calls_ holds at least one entry after the push, so a cancelAt of 0 never matches
                // and nothing is cancelled.
                return calls_.size() != cancelAt;
            },
            zeros, &headerLength_, &failure_);
        // On failure CreateFileImage has already destroyed the context, so it is destroyed here
        // only on success.
        if (created) Image_DestroyCryptContext(&context_);
        return created;
    }
    Bytes Read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    uint64_t Size(const std::string& name) const { return std::filesystem::file_size(folder_ / name); }
    std::string Log() const {
        std::ifstream in(folder_ / "program.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool ContextGone() const {
        const ImageCryptContext none{};
        // Gone means every byte equals a value-initialized context.
        return std::memcmp(&context_, &none, sizeof none) == 0;
    }

    std::filesystem::path folder_;
    std::vector<Call> calls_;
    ImageCryptContext context_{};
    uint32_t headerLength_ = 0;
    CreateImageFailure failure_ = CreateImageFailure::kNone;
};

TEST_F(CreateImageTest, EachSizeModeGivesItsDataArea) {
    // 300 sectors split into pieces of 128, 128 and 44.
    constexpr uint32_t kSectors = 300;  // two whole pieces and a part
    const struct {
        const char* name;
        int mode;
        bool zeros;
        std::vector<Call> calls;
    } cases[] = {
        {"allocated.img", kSizeAllocate, false, {{0, 300, 0}, {0, 100, 100}}},
        {"zeros.img", kSizeAllocate, true, {{0, 300, 0}, {0, 300, 128}, {0, 300, 256}, {0, 300, 300}, {0, 100, 100}}},
        {"random.img",
         kSizeRandomFill,
         false,
         {{1, 100, 0}, {1, 300, 128}, {1, 300, 256}, {1, 300, 300}, {1, 100, 100}}},
        {"sparse.img", kSizeSparse, false, {{0, 100, 0}, {0, 100, 100}}},
        {"header.img", 7, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Create(c.name, kSectors, c.mode, c.zeros));
        EXPECT_EQ(calls_, c.calls);
        ASSERT_EQ(headerLength_, 512u);
        const Bytes image = Read(c.name);
        ASSERT_EQ(image.size(), c.mode == 7 ? 512u : 512u + kSectors * 512u);
        ImageHeader header{};
        ASSERT_EQ(Image_LoadHeader(image.data(), headerLength_, kKey.data(), uint32_t(kKey.size()), &header), 0);
        EXPECT_EQ(uint64_t{header.VolumeSize}, uint64_t(kSectors) * 512);
        const Bytes data(image.begin() + 512, image.end());
        if (c.mode == kSizeRandomFill) {
            EXPECT_NE(data, Bytes(data.size(), 0));
            // Each piece is the previous one encrypted once more, so the first two 64 KiB pieces
            // must differ.
            EXPECT_NE(Bytes(data.begin(), data.begin() + kPiece),
                      Bytes(data.begin() + kPiece, data.begin() + 2 * kPiece))
                << "each piece differs";
        } else {
            EXPECT_EQ(data, Bytes(data.size(), 0));
        }
    }
    // The sparse data area takes no room.
    struct stat sparse {};
    ASSERT_EQ(::stat((folder_ / "sparse.img").c_str(), &sparse), 0);
    // A data area of 153600 bytes that is a hole must occupy less than one piece of real blocks.
    EXPECT_LT(uint64_t(sparse.st_blocks) * 512, 64u * 1024);

    const std::string log = Log();
    for (const char* line :
         {"CreateFileImage: hFile 0x", "SizeMode 2, Password+ {79D26943-C791-4889-8B56-9514346B959E}",
          "Filling disk with random data...", "Creating sparsing...", "Create image succeess"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // No plain-text form of the key may reach the log.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(CreateImageTest, SizesPastFourGigabytesAreWhole) {
    // 10 << 20 = 10485760 sectors × 512 bytes = 5 GiB. Both the sizes and the file offsets pass
    // the 32-bit range, and sparse mode keeps the test from using real disk room.
    constexpr uint32_t kSectors = 10u << 20;  // 5 GiB
    ASSERT_TRUE(Create("large.img", kSectors, kSizeSparse));
    EXPECT_EQ(Size("large.img"), 512u + (uint64_t(kSectors) << 9));
    Bytes block(512);
    std::ifstream(folder_ / "large.img", std::ios::binary).read(reinterpret_cast<char*>(block.data()), 512);
    ImageHeader header{};
    ASSERT_EQ(Image_LoadHeader(block.data(), 512, kKey.data(), uint32_t(kKey.size()), &header), 0);
    EXPECT_EQ(uint64_t{header.VolumeSize}, uint64_t(kSectors) << 9);
}

TEST_F(CreateImageTest, AFalseAnswerCancelsEveryPhaseWithinAPiece) {
    const struct {
        int mode;
        bool zeros;
        uint32_t cancelAt;
        uint64_t dataWritten;  // the most of the data area that may exist afterwards
    } cases[] = {
        {kSizeAllocate, false, 1, 0},
        {kSizeAllocate, false, 2, 300 * 512},
        {kSizeAllocate, true, 1, 0},
        {kSizeAllocate, true, 3, 2 * kPiece},
        {kSizeRandomFill, false, 1, 0},
        {kSizeRandomFill, false, 2, kPiece},
        {kSizeRandomFill, false, 3, 2 * kPiece},
        {kSizeSparse, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.zeros ? " zeros" : "") + " at call " + std::to_string(c.cancelAt));
        EXPECT_FALSE(Create("cancelled.img", 300, c.mode, c.zeros, c.cancelAt));
        // The number of calls must equal cancelAt, so no report follows the false answer.
        EXPECT_EQ(calls_.size(), c.cancelAt) << "no call after the cancel";
        EXPECT_EQ(failure_, CreateImageFailure::kCancelled);
        EXPECT_TRUE(ContextGone());
        EXPECT_LE(Size("cancelled.img"), 512 + c.dataWritten);
    }
    EXPECT_NE(Log().find("Create image failed: Cannot increase progress"), std::string::npos);
}

// Without a default plug-in of the process, or with one that has no random
// source, the fill takes its random block from a plug-in that has one.
TEST_F(CreateImageTest, TheFillFindsARandomSourceWithoutADefaultPlugin) {
    // A zero GUID and a GUID no plug-in has are each tried as the process default.
    for (const CryptGuid& plugin : {CryptGuid{}, CryptGuid{1, 2, 3, {4}}}) {
        Crypt_SetDefaultPlugin(plugin);
        ASSERT_TRUE(Create("fallback.img", 300, kSizeRandomFill)) << Log();
        EXPECT_EQ(failure_, CreateImageFailure::kNone);
        const Bytes data = Read("fallback.img");
        EXPECT_NE(Bytes(data.begin() + 512, data.end()), Bytes(data.size() - 512, 0));
    }
}

// A fill that cannot be written is told as a failed fill, with the write's
// error, not as a failed header.
TEST_F(CreateImageTest, AFillThatCannotBeWrittenIsAFillFailure) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that a write past the limit returns an error instead of ending the
    // test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The header and the first piece fit under the limit, so the second piece's write fails.
    small.rlim_cur = 512 + kPiece;  // the header and one piece of the fill
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The last error is cleared first, so a non-zero value afterwards comes from the failed write.
    SetLastError(0);
    const bool created = Create("cut.img", 300, kSizeRandomFill);
    const uint32_t error = GetLastError();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(created);
    EXPECT_EQ(failure_, CreateImageFailure::kRandomFill);
    EXPECT_NE(error, 0u);
    EXPECT_TRUE(ContextGone());
    EXPECT_NE(Log().find("CreateImage failed: Disk fill failed: File write failed"), std::string::npos);
}

TEST_F(CreateImageTest, FailuresAreLoggedAndLeaveNoContext) {
    // A file open for reading only.
    std::ofstream(folder_ / "readonly.img") << "x";
    files::File file;
    ASSERT_EQ(files::File::Open(folder_ / "readonly.img", files::kRead, files::kShareRead,
                                files::Disposition::kOpenExisting, file),
              0u);
    context_ = ImageCryptContext{};
    // A file open only for reading makes the header write fail. The null progress becomes an empty
    // callback.
    EXPECT_FALSE(CreateFileImage(file, 300, kSizeAllocate, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES, kKey.data(),
                                 uint32_t(kKey.size()), CVALGOPEN_GUID_SHA256, &context_, nullptr, false, nullptr));
    EXPECT_TRUE(ContextGone());
    EXPECT_NE(Log().find("Create image failed: Disk write failed"), std::string::npos);
    failure_ = CreateImageFailure::kNone;

    // An algorithm the host does not have.
    EXPECT_FALSE(CreateFileImage(file, 300, kSizeAllocate, CryptGuid{}, CVALGOPEN_GUID_AES, kKey.data(),
                                 uint32_t(kKey.size()), CVALGOPEN_GUID_SHA256, &context_, nullptr, false, nullptr,
                                 &failure_));
    EXPECT_NE(Log().find("Image_CreateHeader failed"), std::string::npos);
    EXPECT_EQ(failure_, CreateImageFailure::kHeader);
}

}  // namespace
}  // namespace cv::volume

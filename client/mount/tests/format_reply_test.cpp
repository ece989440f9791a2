// The format request as the client builds it, and what it makes of the
// host's answers: log lines, progress and the result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/program_context.h"
#include "client/mount/format_drive.h"

namespace cv::volume {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FormatRequest, FitsTheRecordOrIsNotMade) {
    // Builds a record for root "k:", file system NTFS, label "Data", quick format on, and cluster
    // size 4096.
    const Bytes record = FormatRequestRecord("k:", u"NTFS", u"Data", true, 4096);
    ASSERT_EQ(record.size(), sizeof(cvdrv::CVMOUNTMGR_FORMAT_VOLUME));
    // The bytes the driver host reads, at their offsets.
    const auto wide = [&](size_t offset) {
        std::u16string text;
        for (char16_t c = 0; std::memcpy(&c, record.data() + offset + 2 * text.size(), 2), c != 0;) text += c;
        return text;
    };
    const auto number = [&](size_t offset) {
        uint32_t value = 0;
        std::memcpy(&value, record.data() + offset, 4);
        return value;
    };
    // The layout implied by these offsets: a 32-bit record size (118), the drive at 4 (4
    // characters), the file system at 12 (16 characters, terminator included), the label at 44 (33
    // characters), a quick flag at 110 and the cluster size at 114.
    EXPECT_EQ(number(0), 118u);
    EXPECT_EQ(wide(4), u"k:");
    EXPECT_EQ(wide(12), u"NTFS");
    EXPECT_EQ(wide(44), u"Data");
    EXPECT_EQ(number(110), 1u);
    EXPECT_EQ(number(114), 4096u);
    // A drive root with a trailing separator and a null label is still accepted.
    EXPECT_FALSE(FormatRequestRecord("K:/", u"FAT", nullptr, false, 0).empty());

    // Each root is refused for being without a colon, having two letters, starting with a digit,
    // or being null. The file system is refused when null or when its 19 characters exceed the
    // 16-character field. A 33-character label leaves no room for its terminator.
    const struct {
        const char* root;
        const char16_t* fileSystem;
        std::u16string label;
    } refused[] = {
        {"K", u"FAT", u""},
        {"KK:", u"FAT", u""},
        {"1:", u"FAT", u""},
        {nullptr, u"FAT", u""},
        {"K:", nullptr, u""},
        {"K:", u"FAT32-AND-MORE-TEXT", u""},
        {"K:", u"NTFS", std::u16string(33, u'x')},
    };
    for (const auto& c : refused) {
        EXPECT_TRUE(FormatRequestRecord(c.root, c.fileSystem, c.label.c_str(), true, 0).empty())
            << (c.root ? c.root : "(null)");
    }
    // 32 characters plus the terminator fill the label field exactly, so this one fits.
    EXPECT_FALSE(FormatRequestRecord("K:", u"NTFS", std::u16string(32, u'x').c_str(), true, 0).empty());
}

// A folder mount point goes in the long record, named in full.
TEST(FormatRequest, AFolderIsNamedInTheMountPointRecord) {
    // A folder root switches to the mount-point record, 4206 bytes. The path sits at 4 in 4096
    // bytes (2048 characters), the file system at 4100 and the label at 4132.
    const Bytes record = FormatRequestRecord("/home/u/temp disk", u"EXT4", u"TEMP", true, 0);
    ASSERT_EQ(record.size(), sizeof(cvdrv::CVMOUNTMGR_FORMAT_MOUNT_POINT));
    uint32_t size = 0;
    std::memcpy(&size, record.data(), 4);
    EXPECT_EQ(size, 4206u);
    const auto wide = [&](size_t offset, std::u16string_view text) {
        return std::memcmp(record.data() + offset, text.data(), text.size() * 2) == 0 &&
               record[offset + text.size() * 2] == 0 && record[offset + text.size() * 2 + 1] == 0;
    };
    EXPECT_TRUE(wide(4, u"/home/u/temp disk"));
    EXPECT_TRUE(wide(4100, u"EXT4"));
    EXPECT_TRUE(wide(4132, u"TEMP"));
    // A relative path, an empty root and a volume name are refused. A 2049-character path leaves
    // no room for the terminator in the 2048-character field.
    for (const char* refused : {"relative/folder", "", "\\\\?\\Volume{x}"}) {
        EXPECT_TRUE(FormatRequestRecord(refused, u"EXT4", nullptr, true, 0).empty()) << refused;
    }
    EXPECT_TRUE(FormatRequestRecord(("/" + std::string(2048, 'a')).c_str(), u"EXT4", nullptr, true, 0).empty());
}

class FormatReply : public ::testing::Test {
protected:
    void SetUp() override {
        // The log name carries the process id, so parallel runs of this binary never write to the
        // same file.
        log_ = std::filesystem::temp_directory_path() / ("cvformat." + std::to_string(::getpid()) + ".log");
        ProgramLogger().Init(true, log_.string());
    }
    void TearDown() override {
        ProgramLogger().Init(false, "");
        std::filesystem::remove(log_);
    }
    // The host's answer is a CVMOUNTMGR_FORMAT_RESULT header followed by the tool's output. A
    // nonzero claimed value replaces the real output length, which allows a header that promises
    // more bytes than follow.
    static Bytes Reply(uint32_t outcome, int32_t status, const std::string& output, uint32_t claimed = 0) {
        const cvdrv::CVMOUNTMGR_FORMAT_RESULT result{outcome, status, claimed != 0 ? claimed : uint32_t(output.size())};
        Bytes reply(sizeof result);
        std::memcpy(reply.data(), &result, sizeof result);
        reply.insert(reply.end(), output.begin(), output.end());
        return reply;
    }
    // Runs FormatReplyFailed and collects each progress value reported. Every report must be for
    // the format phase, out of 100.
    bool Failed(uint32_t error, const Bytes& reply) {
        percents_.clear();
        return FormatReplyFailed(error, reply, [&](int phase, uint32_t total, uint32_t done) {
            EXPECT_EQ(phase, kPhaseFormat);
            EXPECT_EQ(total, 100u);
            percents_.push_back(done);
            return false;  // not used
        });
    }
    std::string Log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path log_;
    std::vector<uint32_t> percents_;
};

TEST_F(FormatReply, OnlyAFormattedAndMountedDiskIsSuccess) {
    // The only success case: transport error 0 and outcome formatted. It reports progress 100
    // exactly once and logs the output, the progress, the result and the success line.
    EXPECT_FALSE(Failed(0, Reply(cvdrv::kFormatOutcomeFormatted, 0, "mkfs.fat 4.2\n")));
    EXPECT_EQ(percents_, std::vector<uint32_t>{100});
    std::string log = Log();
    for (const char* line : {"Output: mkfs.fat 4.2", "Progress: 100%", "Done: Error=No", "Formatted successfully"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }

    // None of these report any progress. A failed tool logs its last output line, an unmounted
    // disk logs Error=Yes, a missing tool logs the library message, and a transport error 5 is
    // logged as a refusal. A 5-byte reply is shorter than the result header. A claimed 1000 bytes
    // over 3 real ones still logs the 3 that arrived.
    const struct {
        uint32_t error;
        Bytes reply;
        const char* line;
    } failures[] = {
        {0, Reply(cvdrv::kFormatOutcomeToolFailed, 1, "bad cluster\nsecond line\n"), "Output: second line"},
        {0, Reply(cvdrv::kFormatOutcomeNotMounted, 0, ""), "Done: Error=Yes"},
        {0, Reply(cvdrv::kFormatOutcomeToolMissing, -1, ""), "Failed to load library fmifs.dll or to locate FormatEx"},
        {win32::kAccessDenied, {}, "Format request refused: 5"},
        {0, Bytes(5, 0), "Failed to format drive"},
        {0, Reply(cvdrv::kFormatOutcomeToolFailed, 1, "cut", 1000), "Output: cut"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(Failed(c.error, c.reply));
        EXPECT_TRUE(percents_.empty());
        EXPECT_NE(Log().find(c.line), std::string::npos);
    }
}

TEST_F(FormatReply, WithoutTheDriverHostNothingIsFormatted) {
    // With no driver host, FormatDrive returns true, meaning failure, for a good root as well as a
    // bad one. The good one still logs its request line, with an empty label and quick shown as
    // '+'.
    EXPECT_TRUE(FormatDrive("K:", u"FAT", nullptr, true, 0, nullptr));
    EXPECT_TRUE(FormatDrive("bad", u"FAT", nullptr, true, 0, nullptr));
    EXPECT_NE(Log().find("Formatting Drive K:: for <FAT> Label<> Quick+ ClusterSize=0"), std::string::npos);
}

}  // namespace
}  // namespace cv::volume

// The disk file's writes as the disk device sees them: a long write is cut
// into write requests the service's records hold, sent side by side, and the
// file's write is answered once, when every piece is.
#include "cvdrv/mountdev/disk_file_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cvdrv/kdisk/kdisk_records.h"
#include "platform/diskexport/pending_request.h"

namespace cvdrv {
namespace {

using namespace cv::kernel;

struct NoExtension {};

constexpr size_t kDiskBytes = 2 * 1024 * 1024;

// A disk device that answers reads at once from its bytes and holds writes
// until the test answers them, as a service working on several at a time.
class HeldWritesDisk {
public:
    HeldWritesDisk() : bytes(kDiskBytes) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
        driver_.majorFunction[static_cast<size_t>(MajorFunction::Read)] = [this](Device&, Request& request) {
            std::memcpy(request.MappedBuffer(), bytes.data() + request.ByteOffset(), request.Length());
            request.Complete(STATUS_SUCCESS, request.Length());
            return STATUS_SUCCESS;
        };
        driver_.majorFunction[static_cast<size_t>(MajorFunction::Write)] = [this](Device&, Request& request) {
            request.MarkPending();
            held.push_back(&request);
            return STATUS_PENDING;
        };
        Device* device = nullptr;
        EXPECT_EQ(driver_.CreateDevice<NoExtension>(u"", 0x7, device), STATUS_SUCCESS);
        backend = std::make_unique<DiskFileBackend>(driver_.Reference(device), std::make_shared<RoadProgress>());
    }

    // Answers the held write: stores it on success.
    void Answer(size_t index, NTSTATUS status) {
        Request& request = *held.at(index);
        if (NT_SUCCESS(status)) {
            std::memcpy(bytes.data() + request.ByteOffset(), request.MappedBuffer(), request.Length());
        }
        request.Complete(status, NT_SUCCESS(status) ? request.Length() : 0);
    }

    std::vector<std::byte> bytes;
    std::vector<Request*> held;
    std::unique_ptr<DiskFileBackend> backend;

private:
    DriverObject driver_{u"diskfilebackendtest"};
};

// A write's answers, as the FUSE file would send them.
struct Answers {
    std::vector<cv::DiskIoStatus> seen;
    cv::DiskIoCompletion Completion() {
        return cv::DiskIoCompletion(std::make_shared<cv::diskexport_detail::PendingRequest>(
            0, cv::diskexport_detail::DataBuffer{},
            [this](cv::DiskIoStatus status, cv::diskexport_detail::DataBuffer&) { seen.push_back(status); },
            std::weak_ptr<cv::diskexport_detail::ExportedDisk>{}));
    }
};

std::vector<std::byte> Data(size_t length, uint8_t seed) {
    std::vector<std::byte> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<std::byte>(i * 13 + seed);
    return data;
}

TEST(DiskFileBackendTest, LongWritesGoAsSideBySidePiecesAndAreAnsweredOnceWhenAllAre) {
    static_assert(kMaxWritePiece == 131072);
    struct Case {
        uint64_t offset;
        size_t length;
        std::vector<uint32_t> pieces;
        size_t failing;  // the piece answered with a failure; none when past the last
    };
    const Case cases[] = {
        {0, 300032, {131072, 131072, 37888}, 3},  // 300,000 bytes in whole sectors
        {4096, 131072, {131072}, 1},
        {0, 1024 * 1024, std::vector<uint32_t>(8, 131072), 8},
        {512, 3 * 131072, {131072, 131072, 131072}, 1},
    };
    for (const Case& c : cases) {
        HeldWritesDisk disk;
        Answers answers;
        const auto data = Data(c.length, static_cast<uint8_t>(c.pieces.size()));
        disk.backend->Write(c.offset, data, answers.Completion());

        // Every piece is out before any is answered.
        ASSERT_EQ(disk.held.size(), c.pieces.size()) << c.length;
        uint64_t at = c.offset;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(disk.held[i]->ByteOffset(), at) << c.length << " piece " << i;
            EXPECT_EQ(disk.held[i]->Length(), c.pieces[i]) << c.length << " piece " << i;
            at += c.pieces[i];
        }
        // Answered last to first: the write is answered with the last of them.
        for (size_t i = c.pieces.size(); i-- > 0;) {
            EXPECT_TRUE(answers.seen.empty()) << c.length << " before piece " << i;
            disk.Answer(i, i == c.failing ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS);
        }
        const bool fails = c.failing < c.pieces.size();
        EXPECT_EQ(answers.seen,
                  std::vector<cv::DiskIoStatus>{fails ? cv::DiskIoStatus::Failed : cv::DiskIoStatus::Success});
        if (!fails) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), disk.bytes.begin() + static_cast<ptrdiff_t>(c.offset)))
                << c.length;
        }
    }
}

TEST(DiskFileBackendTest, TheFirstFailureOfAWritesPiecesIsItsAnswer) {
    HeldWritesDisk disk;
    Answers answers;
    // The data lives as long as the write's answer, as a FUSE write's does.
    const auto data = Data(3 * 131072, 1);
    disk.backend->Write(0, data, answers.Completion());
    ASSERT_EQ(disk.held.size(), 3u);
    disk.Answer(1, STATUS_DISK_FULL);
    disk.Answer(0, STATUS_IO_DEVICE_ERROR);
    EXPECT_TRUE(answers.seen.empty());
    disk.Answer(2, STATUS_SUCCESS);
    EXPECT_EQ(answers.seen, std::vector<cv::DiskIoStatus>{cv::DiskIoStatus::NoSpace});
}

// Ends inside sectors, around a piece boundary or on it: the edge sectors are
// read first, and the bytes around the write stay as they were.
TEST(DiskFileBackendTest, UnalignedWritesAcrossPiecesKeepTheBytesAroundThem) {
    struct Case {
        uint64_t offset;
        size_t length;
        size_t pieces;
    };
    const Case cases[] = {
        {0, 300000, 3},                 // the last sector partly
        {300, 300000, 3},               // both ends inside sectors
        {131072 - 100, 200, 1},         // a short one: pieces are cut from where a write starts
        {131072 - 100, 131072, 2},      // its last sector in the second piece
        {7, 131072 - 7 + 10, 2},        // ending just past the first piece
        {1000, 131072 - 1000 - 24, 1},  // ending inside the piece's last sector
        {kDiskBytes - 700, 700, 1},     // ending where the disk ends
    };
    for (const Case& c : cases) {
        HeldWritesDisk disk;
        Answers answers;
        std::vector<std::byte> expected = disk.bytes;
        const auto data = Data(c.length, 9);
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<ptrdiff_t>(c.offset));
        disk.backend->Write(c.offset, data, answers.Completion());
        ASSERT_EQ(disk.held.size(), c.pieces) << c.offset;
        for (size_t i = 0; i < c.pieces; ++i) disk.Answer(i, STATUS_SUCCESS);
        EXPECT_EQ(answers.seen, std::vector<cv::DiskIoStatus>{cv::DiskIoStatus::Success}) << c.offset;
        EXPECT_EQ(disk.bytes, expected) << c.offset << " " << c.length;
    }
}

}  // namespace
}  // namespace cvdrv

// The service-reply fuzz target's seeds: a reply of each request type, built
// from the driver's own records, each one the driver accepts on the road the
// target runs; an abandoned call and a short write confirmation besides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cvdrv/fuzz/reply_road.h"
#include "cvdrv/tests/record_bytes.h"
#include "cvdrv/tests/transfer_replies.h"
#include "tests/support/fuzz_seeds.h"

namespace cvdrv {
namespace {

using testing::ReadReply;
using testing::RecordBytes;

struct Seed {
    std::string name;
    uint8_t selector;  // the request type, and 0x80 for an abandoned call
    std::vector<uint8_t> reply;
    bool accepted;
};

std::vector<Seed> ReplySeeds() {
    KDISK_QUERY_REPLY query{};
    query.Info.VolumeSize = 64 << 20;
    query.Info.HeaderLength = 512;
    query.Info.Header[0] = 0xA5;
    const uint32_t ok = 0;
    const auto readReply = ReadReply(0, fuzz::kLength, 0, sizeof(KDISK_READ_REPLY) + fuzz::kLength, 0x5A);
    return {
        {"mount_image", KDiskMountImage, RecordBytes(KDISK_MOUNT_REPLY{0, 0x1122334455667788}), true},
        {"mount_partition", KDiskMountPartition, RecordBytes(KDISK_MOUNT_REPLY{0, 77}), true},
        {"unmount", KDiskUnmount, RecordBytes(ok), true},
        {"query", KDiskQueryInfo, RecordBytes(query), true},
        {"read", KDiskReadSectors, readReply, true},
        {"write", KDiskWriteSectors, RecordBytes(KDISK_WRITE_REPLY{0, fuzz::kHandle, fuzz::kByteOffset, fuzz::kLength}),
         true},
        {"backup", KDiskBackupImage, RecordBytes(ok), true},
        {"read_abandoned", 0x80 | KDiskReadSectors, readReply, false},
        // Confirms the first half: the driver sends the second, and the same
        // reply then names the wrong piece.
        {"write_short", KDiskWriteSectors,
         RecordBytes(KDISK_WRITE_REPLY{0, fuzz::kHandle, fuzz::kByteOffset, fuzz::kLength / 2}), false},
    };
}

TEST(ServiceReplyFuzzSeeds, EachTypeHasAReplyTheDriverAccepts) {
    const auto folder = cv::testing::SeedFolder("cvdrv/fuzz/corpus");
    const std::vector<Seed> seeds = ReplySeeds();
    if (cv::testing::WritingFuzzSeeds()) {
        for (const Seed& seed : seeds) {
            std::vector<uint8_t> bytes{seed.selector};
            bytes.insert(bytes.end(), seed.reply.begin(), seed.reply.end());
            cv::testing::WriteSeed(folder, seed.name + ".bin", bytes);
        }
    }
    const auto stored = cv::testing::ReadSeeds(folder);
    ASSERT_EQ(stored.size(), seeds.size());
    fuzz::ReplyRoad road;
    for (const auto& [file, bytes] : stored) {
        const std::string name = file;  // a lambda cannot capture a structured binding in every compiler
        const auto seed =
            std::find_if(seeds.begin(), seeds.end(), [&](const Seed& s) { return s.name + ".bin" == name; });
        ASSERT_NE(seed, seeds.end()) << file;
        ASSERT_FALSE(bytes.empty()) << file;
        const std::vector<uint8_t> reply(bytes.begin() + 1, bytes.end());
        EXPECT_EQ(road.Send(bytes[0] & 7, reply, (bytes[0] & 0x80) != 0), seed->accepted) << file;
    }
}

}  // namespace
}  // namespace cvdrv

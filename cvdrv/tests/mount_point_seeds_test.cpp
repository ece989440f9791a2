// What the mount manager's requests name, and the seeds of their fuzz
// target: one record of each kind, each naming what it should.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/record_fields.h"
#include "cvdrv/mountdev/requested_volume.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "tests/support/fuzz_seeds.h"

namespace cvdrv {
namespace {

TEST(MountPointNames, MountPointsBecomeTheLinksTheMountManagerKeeps) {
    const struct {
        std::u16string mountPoint;
        bool valid;
        std::string link;
    } cases[] = {
        {u"K:", true, "\\DosDevices\\K:"},
        {u"k:\\", true, "\\DosDevices\\K:"},
        {u"Z:/", true, "\\DosDevices\\Z:"},
        {u"/home/user/mnt", true, "/home/user/mnt"},
        {u"/home/user/mnt/", true, "/home/user/mnt"},
        {u"/home/user/../user/./mnt", true, "/home/user/mnt"},
        {u"/home/user/mnt//", true, "/home/user/mnt"},
        {u"/home/user/mnt/..", true, "/home/user"},
        {u"/home/user/.", true, "/home/user"},
        {u"/home/\u00E9t\u00E9", true, "/home/\xC3\xA9t\xC3\xA9"},
        {u"K:\\\\", false, ""},
        {u"K:\\data", false, ""},
        {u"KK:", false, ""},
        {u"1:", false, ""},
        {u"mnt", false, ""},
        {u"\\\\server\\share", false, ""},
        {u"\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false, ""},
        {u"", false, ""},
        {std::u16string(u"/mnt\0x", 6), false, ""},
        {u"/bad\xD800", false, ""},
    };
    for (const auto& c : cases) {
        std::string link;
        cv::MountLink parsed;
        // The expected link is streamed into the failure message so that a failing case names
        // itself. The link itself is compared only for valid cases.
        EXPECT_EQ(MountPointLinkName(c.mountPoint, link, parsed), c.valid) << c.link;
        if (c.valid) {
            EXPECT_EQ(link, c.link);
        }
    }
}

// Builds one seed: byte 0 is a selector for the record kind, followed by size record bytes whose
// size field holds size and whose MountPoint field holds the mount point. For example, Record(0,
// sizeof(CVMOUNTMGR_MOUNT_POINT), u"K:\\") is one byte longer than that record.
std::vector<uint8_t> Record(uint8_t selector, size_t size, std::u16string_view mountPoint,
                            std::u16string_view volume = {}) {
    std::vector<uint8_t> record(1 + size, 0);
    uint8_t* bytes = record.data() + 1;
    cv::PutFieldValue<uint32_t>(bytes, 0, static_cast<uint32_t>(size));
    cv::PutFieldText(bytes, {offsetof(CVMOUNTMGR_MOUNT_POINT, MountPoint), kMountPointCharacters}, mountPoint);
    // Only set-mount-point seeds pass a volume name.
    if (!volume.empty()) {
        cv::PutFieldText(bytes, {offsetof(CVMOUNTMGR_SET_MOUNT_POINT, VolumeName), kVolumeNameCharacters}, volume);
    }
    record[0] = selector;
    return record;
}

TEST(MountPointNames, SeedsOfEachRecordAreRead) {
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string link;
    } seeds[] = {
        {"letter", Record(0, sizeof(CVMOUNTMGR_MOUNT_POINT), u"K:\\"), "\\DosDevices\\K:"},
        {"folder", Record(0, sizeof(CVMOUNTMGR_MOUNT_POINT), u"/home/user/mnt/"), "/home/user/mnt"},
        {"folder_parent", Record(0, sizeof(CVMOUNTMGR_MOUNT_POINT), u"/home/user/mnt//.."), "/home/user"},
        {"set",
         Record(1, sizeof(CVMOUNTMGR_SET_MOUNT_POINT), u"/home/user/mnt",
                u"\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\"),
         "/home/user/mnt"},
        {"bitmap", Record(2, sizeof(CVMOUNTMGR_BITMAP_REQUEST), u"z:"), "\\DosDevices\\Z:"},
    };
    // The corpus folder holds one file per seed, named after the seed.
    const auto folder = cv::testing::SeedFolder("cvdrv/fuzz/mount_point_request_corpus");
    // Indexed by the selector byte: 0 is a mount point, 1 a set mount point and 2 a bitmap
    // request. The chosen size is the record length the parser expects.
    constexpr size_t kSizes[] = {sizeof(CVMOUNTMGR_MOUNT_POINT), sizeof(CVMOUNTMGR_SET_MOUNT_POINT),
                                 sizeof(CVMOUNTMGR_BITMAP_REQUEST)};
    for (const auto& seed : seeds) {
        // Seeds are written only when writing is switched on. Otherwise the stored corpus must
        // still match the table below.
        if (cv::testing::WritingFuzzSeeds()) cv::testing::WriteSeed(folder, seed.name + ".bin", seed.bytes);
        // The input buffer starts after the selector, so the parser sees only the record bytes.
        const auto request = cv::kernel::Request::DeviceControl(IOCTL_CVMOUNTMGR_GET_VOLUME_NAME,
                                                                {seed.bytes.data() + 1, seed.bytes.size() - 1}, 0, {});
        std::string link;
        cv::MountLink parsed;
        ASSERT_TRUE(ParseMountPointRecord(*request, kSizes[seed.bytes[0]], link, parsed)) << seed.name;
        EXPECT_EQ(link, seed.link) << seed.name;
    }
    // A stale or extra file in the corpus folder changes this count and fails the test.
    EXPECT_EQ(cv::testing::ReadSeeds(folder).size(), std::size(seeds));
    // A record whose size field says otherwise, or that is cut short, is refused.
    std::vector<uint8_t> wrong = seeds[0].bytes;
    // Byte 1 is the first byte of the size field, so flipping its low bit makes the field disagree
    // with the record's real size.
    wrong[1] ^= 1;
    // The second buffer is the letter seed cut one byte short.
    for (const auto& bytes : {wrong, std::vector<uint8_t>(seeds[0].bytes.begin(), seeds[0].bytes.end() - 1)}) {
        const auto request = cv::kernel::Request::DeviceControl(IOCTL_CVMOUNTMGR_GET_VOLUME_NAME,
                                                                {bytes.data() + 1, bytes.size() - 1}, 0, {});
        std::string link;
        cv::MountLink parsed;
        EXPECT_FALSE(ParseMountPointRecord(*request, sizeof(CVMOUNTMGR_MOUNT_POINT), link, parsed));
    }
}

TEST(MountPointNames, PartitionRecordsNameAnAbsoluteDevice) {
    // Builds a partition record. The size parameter defaults to the true record size so that one
    // case can state a different size.
    const auto record = [](std::u16string_view device, uint32_t remount, uint32_t size = sizeof(CVMOUNTMGR_PARTITION)) {
        std::vector<uint8_t> bytes(sizeof(CVMOUNTMGR_PARTITION), 0);
        cv::PutFieldValue<uint32_t>(bytes.data(), offsetof(CVMOUNTMGR_PARTITION, Size), size);
        cv::PutFieldValue<uint32_t>(bytes.data(), offsetof(CVMOUNTMGR_PARTITION, Remount), remount);
        cv::PutFieldChars(bytes.data(), offsetof(CVMOUNTMGR_PARTITION, Device), device);
        return bytes;
    };
    // Used to derive the cut-short case.
    const std::vector<uint8_t> full = record(u"/dev/sdb1", 0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
        std::string device;
        bool remount;
    } cases[] = {
        {"a device", record(u"/dev/sdb1", 0), true, "/dev/sdb1", false},
        {"a remount", record(u"/dev/loop3", 1), true, "/dev/loop3", true},
        {"another remount value", record(u"/dev/loop3", 2), true, "/dev/loop3", false},
        {"a relative path", record(u"dev/sdb1", 0), false, "", false},
        {"a volume name", record(u"\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\", 0), false, "", false},
        {"no device", record(u"", 0), false, "", false},
        {"a size that says otherwise", record(u"/dev/sdb1", 0, sizeof(CVMOUNTMGR_MOUNT_POINT)), false, "", false},
        {"cut short", std::vector<uint8_t>(full.begin(), full.end() - 1), false, "", false},
    };
    for (const auto& c : cases) {
        const auto request = cv::kernel::Request::DeviceControl(IOCTL_CVMOUNTMGR_LOCK_PARTITION,
                                                                {c.bytes.data(), c.bytes.size()}, 8, {});
        std::string device;
        // Starts true so that a parser which leaves it untouched fails the cases expecting false.
        // Only the remount value 1 should read back as true.
        bool remount = true;
        EXPECT_EQ(ParsePartitionRecord(*request, device, remount), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(device, c.device) << c.what;
            EXPECT_EQ(remount, c.remount) << c.what;
        }
    }
}

}  // namespace
}  // namespace cvdrv

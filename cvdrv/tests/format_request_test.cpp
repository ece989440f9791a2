// The format requests as the driver host reads them: each record names the
// mount manager's link of its mount point, or is refused whole.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cvdrv/mountdev/format_request.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/record_fields.h"

namespace cvdrv {
namespace {

// A CVMOUNTMGR_FORMAT_MOUNT_POINT naming `mountPoint`, with the fields given.
std::vector<uint8_t> MountPointRecord(std::u16string_view mountPoint, const char16_t* fileSystem = u"EXT4",
                                      uint32_t size = sizeof(CVMOUNTMGR_FORMAT_MOUNT_POINT), uint32_t quick = 1) {
    std::vector<uint8_t> record(sizeof(CVMOUNTMGR_FORMAT_MOUNT_POINT), 0);
    cv::PutFieldValue<uint32_t>(record.data(), offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, Size), size);
    cv::PutFieldValue<uint32_t>(record.data(), offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, Quick), quick);
    cv::PutFieldText(record.data(), {offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, MountPoint), kMountPointCharacters},
                     mountPoint);
    cv::PutFieldText(record.data(), {offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, FileSystem), 16}, fileSystem);
    cv::PutFieldText(record.data(), {offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, Label), 33}, u"TEMP");
    return record;
}

TEST(FormatRequests, AMountPointRecordNamesItsLinkOrIsRefused) {
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        bool valid;
        std::string link;
    } cases[] = {
        {"folder", MountPointRecord(u"/home/u/temp disk/"), true, "/home/u/temp disk"},
        {"letter", MountPointRecord(u"t:"), true, "\\DosDevices\\T:"},
        {"relative", MountPointRecord(u"home/u/temp"), false, ""},
        {"volume name", MountPointRecord(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}"), false, ""},
        {"empty", MountPointRecord(u""), false, ""},
        {"unknown file system", MountPointRecord(u"/home/u/temp", u"EXT9"), false, ""},
        {"size field", MountPointRecord(u"/home/u/temp", u"EXT4", 118), false, ""},
        {"quick", MountPointRecord(u"/home/u/temp", u"EXT4", sizeof(CVMOUNTMGR_FORMAT_MOUNT_POINT), 2), false, ""},
    };
    for (const auto& c : cases) {
        FormatVolumeRequest request;
        EXPECT_EQ(ParseFormatMountPointRequest(c.record, request), c.valid) << c.name;
        if (!c.valid) continue;
        EXPECT_EQ(request.link, c.link) << c.name;
        EXPECT_EQ(request.options.file_system, cv::FormatFileSystem::kExt4) << c.name;
        EXPECT_EQ(request.options.label, "TEMP") << c.name;
        EXPECT_TRUE(request.options.quick) << c.name;
    }
    // A record cut short, and the letter's short record, are not mount point records.
    std::vector<uint8_t> cut = MountPointRecord(u"/home/u/temp");
    cut.pop_back();
    FormatVolumeRequest request;
    EXPECT_FALSE(ParseFormatMountPointRequest(cut, request));
    EXPECT_FALSE(ParseFormatVolumeRequest(MountPointRecord(u"/home/u/temp"), request));
}

}  // namespace
}  // namespace cvdrv

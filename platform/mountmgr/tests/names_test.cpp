/*
 * Unit tests for the mount manager's helpers that need no devices: parsing the link names a driver
 * sends, making and checking volume names, parsing mountinfo-format text, turning mount options
 * back into mount(2) flags and data, picking one device's mounts, comparing paths by component,
 * the kernel options for foreign file systems, and building mkfs command lines. Each test feeds
 * fixed input and checks the exact result, so a changed format or a changed argument order fails
 * here.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <set>
#include <vector>

#include "platform/mountmgr/file_system_mount.h"
#include "platform/mountmgr/link_name.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/mountmgr/partition_mounts.h"
#include "platform/mountmgr/volume_format.h"
#include "platform/mountmgr/volume_name.h"

namespace cv {
namespace {

TEST(LinkNameTest, NamesTheDriverSendsAreUnderstood) {
    const std::string volume = "\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";
    const struct {
        std::string name;
        MountLink::Kind kind;
        char letter;
        std::string folder;
    } cases[] = {
        {"\\DosDevices\\X:", MountLink::Kind::DriveLetter, 'X', ""},
        {"\\??\\c:", MountLink::Kind::DriveLetter, 'C', ""},
        {"\\dosdevices\\Z:", MountLink::Kind::DriveLetter, 'Z', ""},
        {"Q:", MountLink::Kind::DriveLetter, 'Q', ""},
        {"\\??\\/home/user/disk/", MountLink::Kind::Folder, 0, "/home/user/disk/"},
        {"\\DosDevices\\/mnt/a/../b", MountLink::Kind::Folder, 0, "/mnt/b"},
        {"/srv/plain", MountLink::Kind::Folder, 0, "/srv/plain"},
        {volume, MountLink::Kind::VolumeName, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MountLink link;
        // ParseLinkName returns an error_code, so false means success; ASSERT ends this case
        // before the fields of a refused link are read.
        ASSERT_FALSE(ParseLinkName(c.name, &link));
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.letter, c.letter);
        // Compared as paths, not strings; letter and volume cases must leave the folder empty, and
        // folder and volume cases the letter 0.
        EXPECT_EQ(link.folder, std::filesystem::path(c.folder));
        if (c.kind == MountLink::Kind::VolumeName) {
            EXPECT_EQ(link.volume_name, volume);
        }
    }
}

// Each name here must give invalid_argument. They are: empty or prefix-only names, a non-letter
// drive or a two-letter drive, UNC shares with or without a prefix, a relative folder, and a
// letter followed by a path. The list also has a path with an embedded NUL, built with an explicit
// length of 4 so the NUL is kept, and a volume name whose GUID has non-hex digits.
TEST(LinkNameTest, OtherNamesAreRefused) {
    for (const std::string& name :
         std::vector<std::string>{"", "\\??\\", "\\DosDevices\\1:", "\\??\\XY:", "\\??\\\\\\server\\share",
                                  "\\\\server\\share", "relative/folder", "\\??\\C:\\Windows", std::string("/a\0b", 4),
                                  "\\??\\Volume{nothex-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"}) {
        SCOPED_TRACE(name);
        MountLink link;
        EXPECT_EQ(ParseLinkName(name, &link), std::make_error_code(std::errc::invalid_argument));
    }
}

// A hundred fresh names must each pass IsVolumeName, start with the prefix, and be 48 characters
// long: 11 for the prefix, 36 for the GUID and 1 for the closing brace.
TEST(VolumeNameTest, EveryArrivalGetsAFreshWellFormedName) {
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string name = NewVolumeName();
        EXPECT_TRUE(IsVolumeName(name)) << name;
        EXPECT_EQ(name.rfind("\\??\\Volume{", 0), 0u);
        EXPECT_EQ(name.size(), 48u);
        names.insert(name);
    }
    // The set drops duplicates, so a size of 100 means no name repeated.
    EXPECT_EQ(names.size(), 100u);
    // One hex digit short, then the brace missing: both are 47 characters long and fail the length
    // check.
    EXPECT_FALSE(IsVolumeName("\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4}"));
    EXPECT_FALSE(IsVolumeName("\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
}

// The third line has too few fields and is skipped, so four lines give three entries. The last
// line has no trailing newline and is still read, and the \040 in the first mount point is the
// octal escape for a space.
TEST(MountTableTest, MountInfoLinesAreParsedAndUnescaped) {
    const std::string text =
        "36 35 98:0 /mnt1 /mnt/with\\040space rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
        "garbage line\n"
        "40 22 7:3 / /media/cryvane/X rw - ext4 /dev/loop3 rw";
    const auto entries = ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mount_point, "/mnt/with space");
    EXPECT_EQ(entries[0].type, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_EQ(entries[0].id, 36u);
    EXPECT_EQ(entries[0].parent_id, 35u);
    EXPECT_EQ(entries[0].device, "98:0");
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].options, "rw,noatime");
    EXPECT_EQ(entries[0].super_options, "rw,errors=continue");
    EXPECT_EQ(entries[1].mount_point, "/proc");
    EXPECT_EQ(entries[2].source, "/dev/loop3");
}

// Each case pairs per-mount options with super options. flags starts at 1 and data at "stale", so
// a result that adds to them instead of replacing them fails. Flag words from either list become
// MS_ bits and "ro" becomes MS_RDONLY. Propagation tags such as shared:3, labels such as seclabel,
// and empty items are dropped. What is left of the super options is joined with commas as data.
TEST(PartitionMountsTest, OptionsBecomeFlagsAndFileSystemData) {
    struct Case {
        const char* options;
        const char* super;
        unsigned long flags;
        const char* data;
    };
    const Case cases[] = {
        {"rw,relatime", "rw", MS_RELATIME, ""},
        {"ro,nosuid,nodev,noexec,noatime", "ro,errors=remount-ro",
         MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME, "errors=remount-ro"},
        {"rw,nodiratime,strictatime", "rw,sync,dirsync,lazytime,seclabel,fmask=0022,dmask=0022",
         MS_NODIRATIME | MS_STRICTATIME | MS_SYNCHRONOUS | MS_DIRSYNC | MS_LAZYTIME, "fmask=0022,dmask=0022"},
        {"", "", 0, ""},
        {"rw,shared:3", "rw,,data=ordered", 0, "data=ordered"},
    };
    for (const Case& c : cases) {
        unsigned long flags = 1;
        std::string data = "stale";
        MountOptionsOf(c.options, c.super, flags, data);
        EXPECT_EQ(flags, c.flags) << c.options << " " << c.super;
        EXPECT_EQ(data, c.data) << c.options << " " << c.super;
    }
}

// Two of the three mounts are on device 7:3. The 7:30 mount must not match, so the device is
// compared as a number, not as a text prefix. Results follow table order, and a bind mount keeps
// its root "/shared".
TEST(PartitionMountsTest, OnlyTheDevicesMountsInTableOrder) {
    const std::string text =
        "40 22 7:3 / /media/a rw,nosuid - ext4 /dev/loop3 rw,errors=remount-ro\n"
        "41 22 7:30 / /media/other rw - ext4 /dev/loop30 rw\n"
        "42 40 7:3 /shared /srv/b ro,relatime - ext4 /dev/loop3 rw,errors=remount-ro\n";
    const std::vector<PartitionMount> mounts = PartitionMountsOf(ParseMountInfo(text), makedev(7, 3));
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].point, "/media/a");
    EXPECT_EQ(mounts[0].root, "/");
    EXPECT_EQ(mounts[0].type, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/loop3");
    EXPECT_EQ(mounts[0].flags, static_cast<unsigned long>(MS_NOSUID));
    EXPECT_EQ(mounts[0].data, "errors=remount-ro");
    EXPECT_EQ(mounts[1].point, "/srv/b");
    EXPECT_EQ(mounts[1].root, "/shared");
    EXPECT_EQ(mounts[1].flags, static_cast<unsigned long>(MS_RDONLY | MS_RELATIME));
    // A device with no mounts gives an empty list.
    EXPECT_TRUE(PartitionMountsOf(ParseMountInfo(text), makedev(8, 1)).empty());
}

// A path is within a folder only on whole components. Equal paths count, and a trailing slash on
// the folder is ignored. A sibling whose name merely extends the folder's name is not inside it,
// and neither is a parent.
TEST(MountTableTest, WithinComparesWholeComponents) {
    EXPECT_TRUE(IsWithin("/media/cryvane/X", "/media/cryvane"));
    EXPECT_TRUE(IsWithin("/media/cryvane", "/media/cryvane"));
    EXPECT_TRUE(IsWithin("/media/cryvane/X", "/media/cryvane/"));
    EXPECT_FALSE(IsWithin("/media/cryvane2/X", "/media/cryvane"));
    EXPECT_FALSE(IsWithin("/media", "/media/cryvane"));
}

// The kernel's drivers of the types without owners mount for the owner
// alone; FAT's names do not hang on the kernel's build defaults (an
// iocharset=utf8 default would make lookups case-sensitive, letting "a.txt"
// and "A.TXT" both be made).
TEST(KernelMountOptionsTest, ForeignTypesMountForTheOwnerAndFatNamesAsWindowsKeepsThem) {
    // uid and gid come from the owner, and umask 077 shuts out everyone else. vfat adds utf8 and
    // shortname=mixed after these three, while ext4 gets no options at all.
    const VolumeOwner owner{1234, 567};
    const std::vector<KernelMountOption> owners{{"uid", "1234"}, {"gid", "567"}, {"umask", "077"}};
    std::vector<KernelMountOption> fat = owners;
    fat.insert(fat.end(), {{"utf8", ""}, {"shortname", "mixed"}});
    EXPECT_EQ(KernelMountOptions("vfat", owner), fat);
    EXPECT_EQ(KernelMountOptions("ntfs", owner), owners);
    EXPECT_EQ(KernelMountOptions("exfat", owner), owners);
    EXPECT_TRUE(KernelMountOptions("ext4", owner).empty()) << "ext4 keeps its own owners";
}

// The command must match exactly, with the device always last.
TEST(FormatCommandTest, TheToolAndItsOptionsFollowTheRequest) {
    constexpr uint64_t kMiB = 1 << 20;
    struct Case {
        FormatOptions options;
        uint64_t size;
        std::vector<std::string> command;
    };
    // 16 MiB minus 512 bytes is below the limit and gets FAT12. Exactly 16 MiB gets FAT16, and so
    // does 4096 MiB, since kFat never becomes FAT32. A cluster of 8192 bytes becomes "-s 16",
    // counted in 512-byte sectors. A label of "-n" goes in as its own argument. quick only changes
    // the NTFS command. ext4's root_owner is 0:0 when no owner is given.
    const std::vector<Case> cases = {
        {{FormatFileSystem::kFat, "", true, 0}, 16 * kMiB - 512, {"mkfs.fat", "-F", "12", "/dev/loop9"}},
        {{FormatFileSystem::kFat, "", false, 0}, 16 * kMiB, {"mkfs.fat", "-F", "16", "/dev/loop9"}},
        {{FormatFileSystem::kFat, "DATA", true, 8192},
         4096 * kMiB,
         {"mkfs.fat", "-F", "16", "-n", "DATA", "-s", "16", "/dev/loop9"}},
        {{FormatFileSystem::kFat32, "-n", true, 0}, 64 * kMiB, {"mkfs.fat", "-F", "32", "-n", "-n", "/dev/loop9"}},
        {{FormatFileSystem::kNtfs, "", false, 0}, 64 * kMiB, {"mkfs.ntfs", "/dev/loop9"}},
        {{FormatFileSystem::kNtfs, "My Data", true, 4096},
         64 * kMiB,
         {"mkfs.ntfs", "-Q", "-L", "My Data", "-c", "4096", "/dev/loop9"}},
        {{FormatFileSystem::kExt4, "TEMP", true, 0, {1000, 1001}},
         64 * kMiB,
         {"mkfs.ext4", "-q", "-L", "TEMP", "-E", "root_owner=1000:1001", "/dev/loop9"}},
        {{FormatFileSystem::kExt4, "", false, 4096},
         64 * kMiB,
         {"mkfs.ext4", "-q", "-b", "4096", "-E", "root_owner=0:0", "/dev/loop9"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command;
        ASSERT_FALSE(FormatCommand(c.options, "/dev/loop9", c.size, command));
        EXPECT_EQ(command, c.command);
    }
    std::vector<std::string> command;
    // 1000 bytes is not a multiple of the 512-byte FAT sector, so the command is refused.
    EXPECT_EQ(FormatCommand({FormatFileSystem::kFat, "", true, 1000}, "/dev/loop9", 64 * kMiB, command),
              std::errc::invalid_argument);
}

}  // namespace
}  // namespace cv

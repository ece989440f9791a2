/*
 * Checks that volume names of every accepted form give one lower-case GUID, that MBR partitions
 * get fixed name-based GUIDs, and that partition tables in disk images built here are read. It
 * also checks which names resolve to an openable path and how drive letters and their folders
 * count as in use. The disk-image and drive-letter tests work under a ScopedStateRoot, and the GPT
 * case needs sgdisk, skipping when it is absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_state_root.h"
#include "platform/volumes/drive_letters.h"
#include "platform/volumes/partition_volumes.h"
#include "platform/volumes/volume_names.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// The lower-case GUID that every valid name below, whatever its case or trailing backslash, must
// give back.
constexpr const char* kGuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

TEST(VolumeNamesTest, EveryFormOfOneNameGivesOneGuid) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\", true},
        {"\\\\?\\Volume{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", true},
        {"\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", true},
        {"\\??\\volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\", true},
        {"\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\\\", false},
        {"\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4}", false},
        {"\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4dd}", false},
        {"\\??\\Volume{0a1b2c3d+4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false},
        {"\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g}", false},
        {"\\\\.\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false},
        {"Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false},
        {"/dev/sdb1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> guid = VolumeGuidOf(c.name);
        // ASSERT rather than EXPECT, so that a wrongly rejected name stops the case before the
        // empty optional is dereferenced.
        ASSERT_EQ(guid.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*guid, kGuid);
        }
    }
    EXPECT_EQ(NtVolumeName(kGuid), "\\??\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}");
    EXPECT_EQ(DosVolumeName(kGuid), "\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\");
    // The user-mode form round-trips: building a name and parsing it again gives the same GUID.
    EXPECT_EQ(VolumeGuidOf(DosVolumeName(kGuid)), kGuid);
}

TEST(VolumeNamesTest, MbrPartitionsGetNameBasedGuids) {
    // Version 5 UUIDs of the PARTUUID in the product's namespace, as any
    // RFC 4122 implementation computes them.
    EXPECT_EQ(MbrVolumeGuid("12345678-01"), "6195db2f-392c-5ca5-a35d-dc92026658ab");
    // The GUID depends only on the text, so the same PARTUUID always gives the same volume GUID.
    EXPECT_EQ(MbrVolumeGuid("12345678-01"), MbrVolumeGuid("12345678-01"));
    EXPECT_EQ(MbrVolumeGuid("0BADCAFE-05"), "3212eda0-be63-5627-ac0a-954185fa4058");
    // Shapes MbrVolumeGuid refuses: empty, no separator, nothing after the dash, a short or
    // non-hex signature, and a separator other than '-'.
    for (const char* bad : {"", "12345678", "12345678-", "1234567-01", "1234567g-01", "12345678_01"}) {
        EXPECT_EQ(MbrVolumeGuid(bad), "") << bad;
    }
}

// Overwrites bytes at an absolute offset of the already sized image; nothing is checked after the
// write.
void Put(std::fstream& out, std::streamoff at, const std::string& bytes) {
    out.seekp(at);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(PartitionVolumesTest, TablesOfDiskImagesNameTheirPartitions) {
    test::ScopedStateRoot root;
    const fs::path mbr = root.path() / "mbr.img";
    {
        // Creates the file and then sizes it to 4 MiB, so every byte not written by Put below
        // reads as zero.
        std::ofstream(mbr).close();
        fs::resize_file(mbr, 4 << 20);
        std::fstream out(mbr, std::ios::in | std::ios::out | std::ios::binary);
        Put(out, 440, std::string("\x78\x56\x34\x12", 4));  // disk signature 0x12345678
        // One Linux partition at LBA 2048, 4096 sectors long.
        Put(out, 446, std::string("\x00\x00\x00\x00\x83\x00\x00\x00\x00\x08\x00\x00\x00\x10\x00\x00", 16));
        Put(out, 510, "\x55\xAA");
    }
    // The map is keyed by partition number, so the single entry must sit at key 1.
    const std::map<int, std::string> dos = PartitionVolumeGuids(mbr);
    ASSERT_EQ(dos.size(), 1u);
    EXPECT_EQ(dos.at(1), MbrVolumeGuid("12345678-01"));

    const fs::path none = root.path() / "none.img";
    std::ofstream(none).close();
    fs::resize_file(none, 1 << 20);
    // A zero-filled image carries no table, and a missing file is treated the same way: an empty
    // map, not an error.
    EXPECT_TRUE(PartitionVolumeGuids(none).empty());
    EXPECT_TRUE(PartitionVolumeGuids(root.path() / "missing.img").empty());

    // Checked only after the MBR and empty cases, so those still run where sgdisk is missing.
    if (::access("/usr/sbin/sgdisk", X_OK) != 0 && ::access("/sbin/sgdisk", X_OK) != 0) {
        GTEST_SKIP() << "needs sgdisk (gdisk) for the GPT case";
    }
    const fs::path gpt = root.path() / "gpt.img";
    std::ofstream(gpt).close();
    fs::resize_file(gpt, 8 << 20);
    const std::string command =
        "sgdisk -n 1:2048:+2M -u 1:" + std::string(kGuid) + " -n 2:0:0 '" + gpt.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::map<int, std::string> guids = PartitionVolumeGuids(gpt);
    ASSERT_EQ(guids.size(), 2u);
    EXPECT_EQ(guids.at(1), kGuid);
    EXPECT_NE(guids.at(2), kGuid);
}

TEST(PartitionVolumesTest, NamesResolveToWhatTheyOpen) {
    const struct {
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {"\\??\\/dev/sdb1", "/dev/sdb1"},
        {"\\\\?\\/dev/sdb1", "/dev/sdb1"},
        {"\\DosDevices\\/srv/disk.img", "/srv/disk.img"},
        {"/dev/sdc", "/dev/sdc"},
        {"\\??\\sdb1", std::nullopt},
        {"relative/path", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"", std::nullopt},
        // No partition of any disk here carries this GUID.
        {"\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\\", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without `why`; only the resolved path, or its absence, is compared.
        EXPECT_EQ(ResolveVolumePath(c.name), c.path);
    }
}

TEST(DriveLettersTest, SystemLettersAndMountedFoldersAreInUse) {
    test::ScopedStateRoot root;
    EXPECT_EQ(DriveFolder('k'), root.path() / "media/cryvane/K");
    // Under the scoped root the mask is 0b111, the bits of A, B and C, before any folder is made.
    EXPECT_EQ(LogicalDrives(), 0b111u);
    // DriveFolder upper-cases the letter, so 'k' and 'K' name the same folder.
    fs::create_directories(DriveFolder('K'));  // a folder alone is no drive
    EXPECT_EQ(LogicalDrives(), 0b111u);
    EXPECT_FALSE(IsMountRoot(DriveFolder('K')));
    EXPECT_TRUE(IsMountRoot("/"));
    EXPECT_FALSE(IsMountRoot(root.path() / "missing"));
}

}  // namespace
}  // namespace cv

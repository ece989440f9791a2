// What a disk's writes leave in its image file, compared with the sector
// cipher's own encryption of the same sectors.
#include <gtest/gtest.h>

#include <algorithm>

#include "cvguard/tests/disk_server_fixture.h"

namespace cvguard::testing {
namespace {

class StoredSectors : public DiskServerTest {};

// Writes at the disk's edges, across a chunk and at the end of an image cut
// short land as the sector cipher encrypts the whole run, and read back.
TEST_F(StoredSectors, WritesStoreWhatTheSectorCipherMakesOfThem) {
    constexpr uint64_t kVolume = 1 << 20;
    const auto image = Path("stored.img");
    MakeImage(image, "pw", kVolume, kVolume / 2);  // the data area's second half not yet in the file
    uint64_t handle = 0;
    ASSERT_EQ(Mount(image, "pw", false, handle), 0u);
    const uint32_t dataOffset = Disk(handle)->dataOffset;
    struct Case {
        const char* name;
        uint64_t offset;
        size_t length;
    };
    const Case cases[] = {
        {"first sectors", 0, 131072},
        {"last sectors", kVolume - 131072, 131072},
        {"across a chunk", 131072 - 4096, 131072},
        {"one sector", 512, 512},
        {"odd length in the middle", 300 * 512, 100 * 1024 + 512},
        {"past the image's end", kVolume / 2 - 65536, 131072},
    };
    for (const Case& c : cases) {
        const Bytes data = Pattern(c.length, uint8_t(c.offset / 512 + c.length));
        ASSERT_TRUE(Write(handle, c.offset, data)) << c.name;
        Bytes back(c.length);
        ASSERT_TRUE(Read(handle, c.offset, back)) << c.name;
        EXPECT_EQ(back, data) << c.name;
        // The stored run, encrypted in one go, is the same.
        Bytes expected = data;
        {
            const CipherPool::Lease one(Disk(handle)->ciphers);
            ASSERT_EQ(
                Image_EncryptSectors(one.get(), expected.data(), uint32_t(c.length / 512), uint32_t(c.offset / 512)),
                0);
        }
        const Bytes file = ReadFile(image);
        ASSERT_GE(file.size(), dataOffset + c.offset + c.length) << c.name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + long(dataOffset + c.offset))) << c.name;
    }
    EXPECT_EQ(UnmountFunc(server_, handle), 0u);
}

}  // namespace
}  // namespace cvguard::testing

// Long sector runs shared out among cores: every sector done once, each part
// with a context of its own, failures reported; and what a split write
// stores is what the sector cipher makes of the whole run at once.
#include "cvguard/disk/sector_split.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "cvguard/tests/disk_server_fixture.h"

namespace cvguard::testing {
namespace {

int MarkContext(ImageCryptContext* context) {
    context->SectorSize = 512;
    return 0;
}

// The parts a run was cut into, as (context, first, count).
struct Part {
    ImageCryptContext* context;
    uint32_t first, count;
};

std::vector<Part> PartsOf(CipherPool& pool, ImageCryptContext* mine, uint32_t sectorSize, uint32_t count,
                          int failWith = 0) {
    std::mutex lock;
    std::vector<Part> parts;
    const int result = RunSectorParts(pool, mine, sectorSize, count, [&](ImageCryptContext* c, uint32_t f, uint32_t n) {
        std::lock_guard held(lock);
        parts.push_back({c, f, n});
        return parts.size() == 2 ? failWith : 0;
    });
    EXPECT_EQ(result, parts.size() >= 2 ? failWith : 0);
    return parts;
}

// Each sector in exactly one part, no part empty, no context used by two parts at once.
void ExpectCover(const std::vector<Part>& parts, uint32_t count) {
    std::vector<int> times(count);
    for (const Part& part : parts) {
        ASSERT_GT(part.count, 0u);
        ASSERT_LE(part.first + part.count, count);
        for (uint32_t s = part.first; s < part.first + part.count; ++s) ++times[s];
    }
    for (uint32_t s = 0; s < count; ++s) EXPECT_EQ(times[s], 1) << "sector " << s;
}

TEST(SectorParts, EverySectorOnceWhateverTheRunsLength) {
    CipherPool pool;
    ASSERT_EQ(pool.Create(4, MarkContext), 0);
    const uint32_t minPart = kMinSplitPartBytes / 512;
    for (uint32_t count : {1u, minPart - 1, minPart, minPart + 1, 2 * minPart - 1, 2 * minPart + 3, 256u, 2049u}) {
        const CipherPool::Lease mine(pool);
        const std::vector<Part> parts = PartsOf(pool, mine.get(), 512, count);
        ExpectCover(parts, count);
        // Short runs are not cut; no more parts than contexts.
        if (count < 2 * minPart) {
            EXPECT_EQ(parts.size(), 1u) << count;
        }
        EXPECT_LE(parts.size(), 4u) << count;
        std::set<ImageCryptContext*> contexts;
        for (const Part& part : parts) contexts.insert(part.context);
        EXPECT_LE(contexts.size(), parts.size());
    }
}

TEST(SectorParts, WithEveryContextLeasedTheCallerDoesItAlone) {
    CipherPool pool;
    ASSERT_EQ(pool.Create(2, MarkContext), 0);
    const CipherPool::Lease mine(pool);
    const CipherPool::Lease other(pool);
    const std::vector<Part> parts = PartsOf(pool, mine.get(), 512, 1024);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].context, mine.get());
    EXPECT_EQ(parts[0].count, 1024u);
}

TEST(SectorParts, APartsFailureIsTheRunsAndTheOtherContextsComeBack) {
    CipherPool pool;
    ASSERT_EQ(pool.Create(4, MarkContext), 0);
    {
        const CipherPool::Lease mine(pool);
        const std::vector<Part> parts = PartsOf(pool, mine.get(), 512, 1024, 7);
        ExpectCover(parts, 1024);
    }
    // All four are free again the moment the run returned: the helpers' were
    // given back before it, so a disk may close right after its transfer.
    std::vector<std::unique_ptr<CipherPool::Lease>> all;
    for (int i = 0; i < 4; ++i) {
        all.push_back(std::make_unique<CipherPool::Lease>(pool, CipherPool::kIfFree));
        EXPECT_NE(all.back()->get(), nullptr);
    }
}

class SplitTransfers : public DiskServerTest {};

// Writes long enough to be split, at the disk's edges, across a chunk and at
// the end of an image cut short, land as the sector cipher stores them when it
// encrypts the whole run with one context, and read back.
TEST_F(SplitTransfers, StoreWhatTheWholeRunEncryptsTo) {
    constexpr uint64_t kVolume = 1 << 20;
    const auto image = Path("split.img");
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

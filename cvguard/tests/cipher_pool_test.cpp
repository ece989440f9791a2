/*
 * Tests CipherPool with contexts that carry no cipher: leases held at the same time must differ, a
 * released context is the next one leased, and a creation whose callback fails keeps nothing.
 */
#include "cvguard/disk/cipher_pool.h"

#include <gtest/gtest.h>

namespace {

// Contexts without a cipher: the pool only hands them out.
int MarkContext(ImageCryptContext* context) {
    context->SectorSize = 512;
    return 0;
}

TEST(CipherPool, LeasesDistinctContextsAndTakesBackReturnedOnes) {
    CipherPool pool;
    ASSERT_EQ(pool.Create(2, MarkContext), 0);
    const CipherPool::Lease a(pool);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get()->SectorSize, 512u);
    ImageCryptContext* released = nullptr;
    {
        const CipherPool::Lease b(pool);
        ASSERT_NE(b.get(), nullptr);
        EXPECT_NE(a.get(), b.get());
        released = b.get();
    }
    const CipherPool::Lease again(pool);
    // With two contexts and a still held, the one b gave back is the only free context.
    EXPECT_EQ(again.get(), released);
}

TEST(CipherPool, AFailedCreationKeepsNoContextAndLeasesNone) {
    CipherPool pool;
    int made = 0;
    // The callback fails on the second context with 7; Create returns that code, the pool ends
    // empty, and a lease then gets null.
    EXPECT_EQ(pool.Create(3, [&made](ImageCryptContext* context) { return ++made == 2 ? 7 : MarkContext(context); }),
              7);
    EXPECT_TRUE(pool.empty());
    const CipherPool::Lease none(pool);
    EXPECT_EQ(none.get(), nullptr);
}

}  // namespace

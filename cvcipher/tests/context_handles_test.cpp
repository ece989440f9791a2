/*
 * Exercises ContextHandles, the table that binds small numeric handles to a plug-in index and a
 * plug-in context. One test walks a handle through allocation, lookup and the two-phase removal:
 * BeginRemove hides the handle, CancelRemove puts it back and FinishRemove frees it for reuse.
 * Another fills the table and checks that values outside the handle range are never found. The
 * last runs allocation and removal from eight threads at once.
 */
#include "cvcipher/context_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using cvcipher::ContextHandles;
using cvcipher::ContextRef;

TEST(ContextHandlesTest, LookupGivesWhatWasBoundUntilRemoved) {
    auto handles = std::make_unique<ContextHandles>();
    // A fresh table hands out 1 first.
    const CryptContextHandle h = handles->Allocate(3, 0xABCDEF0123);
    ASSERT_EQ(h, 1u);
    ContextRef ref;
    ASSERT_TRUE(handles->Lookup(h, ref));
    EXPECT_EQ(ref.plugin, 3u);
    EXPECT_EQ(ref.context, 0xABCDEF0123u);

    ASSERT_TRUE(handles->BeginRemove(h, ref));
    EXPECT_FALSE(handles->Lookup(h, ref));       // out of use while it is destroyed
    EXPECT_FALSE(handles->BeginRemove(h, ref));  // and not removed twice
    // CancelRemove takes the binding back as given, and the handle is found again.
    handles->CancelRemove(h, ContextRef{3, 0xABCDEF0123});
    ASSERT_TRUE(handles->Lookup(h, ref));
    EXPECT_EQ(ref.context, 0xABCDEF0123u);

    ASSERT_TRUE(handles->BeginRemove(h, ref));
    handles->FinishRemove(h);
    EXPECT_FALSE(handles->Lookup(h, ref));
    // Handle 1 is handed out again once FinishRemove has freed it.
    EXPECT_EQ(handles->Allocate(0, 7), 1u);
    handles->Clear();
    EXPECT_FALSE(handles->Lookup(1, ref));
}

TEST(ContextHandlesTest, OutOfRangeHandlesAreNeverFound) {
    auto handles = std::make_unique<ContextHandles>();
    // Handles run from 1 to kMaxHandles, and once all are taken Allocate answers 0.
    for (uint32_t i = 0; i < ContextHandles::kMaxHandles; ++i) ASSERT_EQ(handles->Allocate(0, i), i + 1);
    EXPECT_EQ(handles->Allocate(0, 1), 0u);
    ContextRef ref;
    // Even with every slot taken, 0 and values past the range are neither found nor removable.
    for (CryptContextHandle h : {0u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(handles->Lookup(h, ref)) << h;
        EXPECT_FALSE(handles->BeginRemove(h, ref)) << h;
    }
}

TEST(ContextHandlesTest, ConcurrentChurnNeverShowsAnotherThreadsContext) {
    auto handles = std::make_unique<ContextHandles>();
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The context value names its owner and round.
                const CryptPluginContext mine = (CryptPluginContext{uint32_t(t)} << 32) | uint32_t(round);
                const CryptContextHandle h = handles->Allocate(t, mine);
                ContextRef ref;
                if (h == 0 || !handles->Lookup(h, ref) || ref.context != mine || ref.plugin != uint32_t(t)) {
                    ++failures;
                    continue;
                }
                // Someone else's handle: found or not, but never torn.
                ContextRef other;
                // Handles 1 to 16 may belong to any thread at that moment; a found binding whose
                // context's high half differs from its plugin would mix two allocations.
                if (handles->Lookup(1 + round % 16, other) && (other.context >> 32) != other.plugin) ++failures;
                if (!handles->BeginRemove(h, ref)) ++failures;
                handles->FinishRemove(h);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

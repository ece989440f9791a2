// The machine-wide token mutex, in a state root of the test's own, and the
// message box of a process without a QApplication.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "cvfob/global_lock.h"
#include "cvfob/status_box.h"
#include "tests/support/scoped_state_root.h"

namespace cvfob {
namespace {

// Each test gets its own state root, checked in SetUp before the named mutex is created in it; a
// failed ASSERT in SetUp stops the test before its body runs.
class GlobalLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.valid());
        mutex_ = cv::sync::CreateMutex(kGlobalMutexName, false);
        ASSERT_TRUE(mutex_);
    }
    // Whether another thread could take the mutex right now.
    bool FreeForOthers() {
        // The probe runs on a fresh thread because the mutex is recursive for its owner, so a Wait
        // from the holding thread would always succeed. Wait(0) never blocks. An abandoned result
        // also counts as taken. A successful probe releases at once, so it leaves no hold behind.
        return std::async(std::launch::async,
                          [this] {
                              const uint32_t result = mutex_->Wait(0);
                              if (result == cv::sync::kWaitObject0 || result == cv::sync::kWaitAbandoned0) {
                                  mutex_->Release();
                                  return true;
                              }
                              return false;
                          })
            .get();
    }

    cv::test::ScopedStateRoot root_;
    std::shared_ptr<cv::sync::NamedMutex> mutex_;
};

TEST_F(GlobalLockTest, IsRecursiveForItsThreadAndHeldUntilTheOutermostRelease) {
    {
        GlobalLock outer(mutex_.get());
        ASSERT_TRUE(outer.acquired());
        {
            GlobalLock inner(mutex_.get());
            EXPECT_TRUE(inner.acquired());
        }
        // Only the inner hold has ended; the outer one still keeps other threads out.
        EXPECT_FALSE(FreeForOthers());
    }
    EXPECT_TRUE(FreeForOthers());
}

TEST_F(GlobalLockTest, APauseGivesUpEveryHoldOfTheThreadAndTakesThemBack) {
    GlobalLock outer(mutex_.get());
    {
        GlobalLock inner(mutex_.get());
        {
            // The pause gives up both holds of this thread at once, and Resume takes both back, so
            // the mutex is busy again before the pause ends.
            MutexPause pause(mutex_.get());
            EXPECT_TRUE(FreeForOthers());
            EXPECT_TRUE(pause.Resume());
            EXPECT_FALSE(FreeForOthers());
        }
        EXPECT_FALSE(FreeForOthers());
    }
    EXPECT_FALSE(FreeForOthers());  // the outer hold survived the pause
    {
        // No Resume is called here, so the pause's end takes the hold back.
        MutexPause pause(mutex_.get());  // taken back by its end
        EXPECT_TRUE(FreeForOthers());
    }
    EXPECT_FALSE(FreeForOthers());
}

TEST_F(GlobalLockTest, APauseWithoutHoldsChangesNothing) {
    MutexPause pause(mutex_.get());
    EXPECT_TRUE(pause.Resume());
    EXPECT_TRUE(FreeForOthers());
}

TEST_F(GlobalLockTest, AMutexLeftByAnEndedOwnerCountsAsAcquired) {
    // The thread ends while it still owns the mutex, so the next Wait reports it abandoned;
    // GlobalLock counts that as acquired.
    std::thread([this] { mutex_->Wait(0); }).join();  // ends holding it
    GlobalLock lock(mutex_.get());
    EXPECT_TRUE(lock.acquired());
}

TEST_F(GlobalLockTest, WithoutAMutexNothingIsAcquired) {
    GlobalLock lock(nullptr);
    EXPECT_FALSE(lock.acquired());
}

TEST(StatusBox, IsOnlyLoggedWithoutAQApplication) {
    // This binary never builds a QApplication, so the call only logs and returns false.
    EXPECT_FALSE(ShowErrorBox(nullptr, "CvfobOpenDevice", "Token system error."));
}

}  // namespace
}  // namespace cvfob

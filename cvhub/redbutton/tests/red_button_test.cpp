// The token-removal watcher with fake services: insertion, removal, a second
// key, safe removal, locking, the red button's dismounts and countdown, and
// a removal that happens while a change is being handled.
#include <gtest/gtest.h>

#include "cvhub/common/program_flags.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/log_capture.h"
#include "fakes.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

using testing::ChangeTokens;
using testing::WaitHandled;

// Runs the token-removal watcher against fakes for the token device, drives, session and GUI. Each
// test sets fixture fields, arms a watcher, changes the fake token list with ChangeTokens, and
// waits with WaitHandled before checking what the fakes recorded. The service lambdas built in
// Services read the fixture through this at each call, so fields set after arming still count.
// Automatic mounts are kept as "file|token|object" strings behind a mutex, because the watcher
// makes them away from the test thread. Entry builds an auto-mount entry on Y: and fails the test
// if its check text is rejected.
AutoMountEntry Entry(const std::string& file, const std::string& check) {
    AutoMountEntry entry;
    entry.File = file;
    entry.MountPointName = "Y:";
    EXPECT_TRUE(entry.SetCheckParamText(check));
    return entry;
}

class RedButtonTest : public ::testing::Test {
protected:
    // The safe-removal and options-open flags are set through free functions rather than fixture
    // fields, so each test starts with both off. By default one disk is mounted on Y:, so removals
    // have something to dismount or to lock for.
    void SetUp() override {
        testing::CoreApplication();
        SetSafeRemovalFlag(false);
        SetOptionsOpenFlag(false);
        drives->mounted = {{0, "/img/a.grd", "Y:"}};
    }

    RedButtonServices Services() {
        RedButtonServices services;
        // Every service answers from the fixture's current fields, for example autoMountList
        // returns whatever entries holds when the watcher asks.
        services.deviceConfigured = [this] { return configured; };
        services.openDevice = [this]() -> std::unique_ptr<WatchedTokenDevice> {
            // With opens false the watcher gets no device, which is the "Failed to open default
            // token" case.
            if (!opens) return nullptr;
            return std::make_unique<testing::FakeTokenDevice>(device);
        };
        services.settings = [this] { return settings; };
        services.drives = drives;
        services.session = session;
        services.gui = gui;
        services.autoMountList = [this] { return entries; };
        // Only the exact path in mountedImage counts as mounted, so an entry for it is skipped.
        services.isImageMounted = [this](const std::string& path) { return path == mountedImage; };
        services.autoMountFromToken = [this](const AutoMountEntry& entry, const std::string& token,
                                             const std::string& object) {
            // The hook runs before the lock is taken, so a hook that stalls does not block
            // AutoMounts() on the test thread.
            if (mountHook) mountHook();
            std::lock_guard guard(lock);
            autoMounts.push_back(entry.File + "|" + token + "|" + object);
            return true;
        };
        return services;
    }

    // Arms a watcher with the tokens present and waits for its first listing
    // and, with one key present, for the watch thread to take it as connected
    // (it does so just after the listing returns).
    std::unique_ptr<CRedButton> Armed(std::vector<std::string> present) {
        // Only eventFails carries over into the fresh device state. Each arming otherwise starts
        // with new tokens and listing counters, so rows of a table do not see each other's state.
        const bool eventFails = device->eventFails;
        const bool oneKey = present.size() == 1;
        device = std::make_shared<testing::FakeTokenDevice::State>();
        device->eventFails = eventFails;
        device->tokens = std::move(present);
        auto watcher = std::make_unique<CRedButton>(Services());
        watcher->UpdateState();
        {
            std::unique_lock guard(device->lock);
            // The wait is bounded: after 30 seconds Armed returns anyway, and the test's own
            // assertions then report the failure.
            device->listed.wait_for(guard, std::chrono::seconds(30), [&] { return device->listedGeneration >= 0; });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Only with exactly one key does the watcher become connected, so with none or two keys
        // this loop is skipped rather than run to the deadline.
        while (oneKey && !watcher->connected() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return watcher;
    }

    std::vector<std::string> AutoMounts() {
        std::lock_guard guard(lock);
        return autoMounts;
    }

    test::ScopedStateRoot root;
    testing::LogCapture log;
    bool configured = true;
    bool opens = true;
    RedButtonSettings settings;
    std::shared_ptr<testing::FakeTokenDevice::State> device = std::make_shared<testing::FakeTokenDevice::State>();
    std::shared_ptr<testing::FakeWatchDrives> drives = std::make_shared<testing::FakeWatchDrives>();
    std::shared_ptr<testing::FakeSession> session = std::make_shared<testing::FakeSession>();
    std::shared_ptr<testing::FakeGui> gui = std::make_shared<testing::FakeGui>();
    std::vector<AutoMountEntry> entries;
    std::string mountedImage;
    std::function<void()> mountHook;
    std::mutex lock;
    std::vector<std::string> autoMounts;
};

TEST_F(RedButtonTest, InsertionMountsTheEntriesOfThatKey) {
    settings.automountEnabled = true;
    entries = {Entry("/img/a.grd", "TokA:Ikey1"), Entry("/img/b.grd", "toka:Ikey2"),  // case differs
               Entry("/img/c.grd", "TokB:Ikey3"), Entry("/img/d.grd", "TokA:Ikey4"),
               Entry("/img/e.grd", "TokA"),  // no object
               Entry("/img/f.grd", "TokA:Ikey6")};
    mountedImage = "/img/d.grd";
    const auto watcher = Armed({});
    EXPECT_FALSE(watcher->connected());
    ChangeTokens(*device, {"TokA"});
    ASSERT_TRUE(WaitHandled(*device));
    EXPECT_TRUE(watcher->connected());
    // Trace for TokA: a and f are mounted in list order. b is skipped because "toka" differs in
    // case, c names another token, d is already mounted (mountedImage), and e has no object after
    // the colon.
    EXPECT_EQ(AutoMounts(), (std::vector<std::string>{"/img/a.grd|TokA|Ikey1", "/img/f.grd|TokA|Ikey6"}));
    EXPECT_TRUE(log.Contains("IsTokenInserted(): inserted\n"));
}

TEST_F(RedButtonTest, NoAutomaticMountWhileSwitchedOffLockedOrOptionsOpenOrSeveralKeys) {
    entries = {Entry("/img/a.grd", "TokA:Ikey1")};
    struct Row {
        const char* name;
        bool enabled, locked, optionsOpen;
        std::vector<std::string> tokens;
    };
    // Settings, session and flags carry over from row to row, so every row sets all three. Each
    // row arms its own watcher, whose connected state still follows the one-key rule even though
    // nothing is mounted.
    for (const Row& row :
         {Row{"switched off", false, false, false, {"TokA"}}, Row{"locked", true, true, false, {"TokA"}},
          Row{"options open", true, false, true, {"TokA"}}, Row{"two keys", true, false, false, {"TokA", "TokB"}}}) {
        settings.automountEnabled = row.enabled;
        session->locked = row.locked;
        SetOptionsOpenFlag(row.optionsOpen);
        const auto watcher = Armed({});
        ChangeTokens(*device, row.tokens);
        ASSERT_TRUE(WaitHandled(*device)) << row.name;
        EXPECT_TRUE(AutoMounts().empty()) << row.name;
        EXPECT_EQ(watcher->connected(), row.tokens.size() == 1) << row.name;
    }
}

TEST_F(RedButtonTest, ASecondKeyComingOrGoingIsNoRemoval) {
    settings.redBtn = true;
    settings.lockScreen = true;
    const auto watcher = Armed({"TokA"});
    ASSERT_TRUE(watcher->connected());
    ChangeTokens(*device, {"TokA", "TokB"});
    ASSERT_TRUE(WaitHandled(*device));
    ChangeTokens(*device, {"TokA"});
    ASSERT_TRUE(WaitHandled(*device));
    // Trace: adding and dropping TokB leaves TokA present, so neither change is a removal.
    // Replacing it by TOKA removes TokA, giving exactly one lock and one soft dismount (true), and
    // the watcher ends not connected.
    ChangeTokens(*device, {"TOKA"});  // another key, named alike
    ASSERT_TRUE(WaitHandled(*device));
    EXPECT_FALSE(watcher->connected());
    EXPECT_EQ(session->locks, 1);
    EXPECT_EQ(drives->Calls(), (std::vector<bool>{true}));
}

TEST_F(RedButtonTest, ListingThatFailsChangesNothing) {
    settings.redBtn = true;
    const auto watcher = Armed({"TokA"});
    {
        std::lock_guard guard(device->lock);
        device->listingFails = true;
    }
    // With the listing failing, the empty token list is never seen: the watcher stays connected
    // and nothing is dismounted.
    ChangeTokens(*device, {});
    ASSERT_TRUE(WaitHandled(*device));
    EXPECT_TRUE(watcher->connected());
    EXPECT_TRUE(drives->Calls().empty());
}

TEST_F(RedButtonTest, SafeRemovalNeitherLocksNorDismounts) {
    settings.redBtn = true;
    settings.lockScreen = true;
    const auto watcher = Armed({"TokA"});
    SetSafeRemovalFlag(true);
    ChangeTokens(*device, {});
    ASSERT_TRUE(WaitHandled(*device));
    // The removal consumes the safe-removal flag, resetting it to false; the connection still
    // drops, but there is no lock and no dismount.
    EXPECT_FALSE(SafeRemovalFlag());
    EXPECT_FALSE(watcher->connected());
    EXPECT_EQ(session->locks, 0);
    EXPECT_TRUE(drives->Calls().empty());
}

TEST_F(RedButtonTest, LockOnRemoval) {
    struct Row {
        const char* name;
        bool shift, noSafeDetachKey, ifMounted, mounted, alreadyLocked;
        int locks;
    };
    // Rows: Shift suppresses the lock unless noSafeDetachKey is set, lockScreenIfMounted needs a
    // mounted disk, and a session already locked is not locked again.
    for (const Row& row :
         {Row{"plain", false, false, false, true, false, 1}, Row{"Shift held", true, false, false, true, false, 0},
          Row{"Shift held, NoSafeDetachKey", true, true, false, true, false, 1},
          Row{"only while mounted, nothing mounted", false, false, true, false, false, 0},
          Row{"only while mounted, a disk mounted", false, false, true, true, false, 1},
          Row{"already locked", false, false, false, true, true, 0}}) {
        settings.lockScreen = true;
        settings.noSafeDetachKey = row.noSafeDetachKey;
        settings.lockScreenIfMounted = row.ifMounted;
        session->shift = row.shift;
        session->locked = false;
        session->locks = 0;
        drives->mounted.clear();
        if (row.mounted) drives->mounted = {{0, "/img/a.grd", "Y:"}};
        const auto watcher = Armed({"TokA"});
        // Set only after arming, so only the handling of the removal sees the session as locked.
        session->locked = row.alreadyLocked;
        ChangeTokens(*device, {});
        ASSERT_TRUE(WaitHandled(*device)) << row.name;
        EXPECT_EQ(session->locks, row.locks) << row.name;
    }
}

TEST_F(RedButtonTest, RedButtonDismounts) {
    struct Row {
        const char* name;
        std::deque<int> soft, forced;
        uint32_t seconds;
        bool goAhead;
        std::vector<bool> calls;  // soft or forced
        size_t countdowns;
        std::vector<std::string> errors;
    };
    // Rows name what each queued status means: soft 0 ends after one soft call (true). For the
    // other soft statuses, a non-zero redBtnTime opens one countdown; going ahead adds a forced
    // call (false), and cancelling stops there. A failing forced pass reports STR_REDBTN_FAILED.
    const Row rows[] = {
        {"soft pass succeeds", {0}, {}, 3, true, {true}, 0, {}},
        {"in use, countdown runs out", {17}, {0}, 3, true, {true, false}, 1, {}},
        {"in use, countdown cancelled", {17}, {}, 3, false, {true}, 1, {}},
        {"in use, no countdown", {17}, {0}, 0, true, {true, false}, 0, {}},
        {"soft 2 with another disk in use", {2}, {0}, 3, true, {true, false}, 1, {}},
        {"forced dismount fails", {17}, {5}, 0, true, {true, false}, 0, {"STR_REDBTN_FAILED"}},
    };
    for (const Row& row : rows) {
        settings.redBtn = true;
        settings.redBtnTime = row.seconds;
        drives->mounted = {{0, "/img/a.grd", "Y:"}, {1, "/img/b.grd", "Z:"}};
        drives->softStatuses = row.soft;
        drives->forcedStatuses = row.forced;
        drives->calls.clear();
        gui->goAhead = row.goAhead;
        gui->countdownSeconds.clear();
        gui->errors.clear();
        const auto watcher = Armed({"TokA"});
        ChangeTokens(*device, {});
        ASSERT_TRUE(WaitHandled(*device)) << row.name;
        EXPECT_EQ(drives->Calls(), row.calls) << row.name;
        EXPECT_EQ(gui->countdownSeconds.size(), row.countdowns) << row.name;
        EXPECT_EQ(gui->Errors(), row.errors) << row.name;
    }
    // The log capture accumulates over all rows, so these lines come from the cancelled row and
    // the soft-success row.
    EXPECT_TRUE(log.Contains("Dialog cancelled\n"));
    EXPECT_TRUE(log.Contains("soft unmount succeeded\n"));
}

// The key is pulled while the insertion is still being handled (an
// automatic mount): the removal is not lost.
TEST_F(RedButtonTest, RemovalDuringAChangeIsHandledAfterIt) {
    settings.automountEnabled = true;
    settings.redBtn = true;
    entries = {Entry("/img/a.grd", "TokA:Ikey1")};
    std::atomic<bool> inMount{false};
    std::atomic<bool> release{false};
    // The hook holds the watcher's thread inside the automatic mount until release is set.
    mountHook = [&] {
        inMount = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto watcher = Armed({});
    ChangeTokens(*device, {"TokA"});
    while (!inMount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The key is pulled while the insertion is still blocked, and release only afterwards lets the
    // watcher go on.
    ChangeTokens(*device, {});
    release = true;
    ASSERT_TRUE(WaitHandled(*device));
    EXPECT_FALSE(watcher->connected());
    // One soft dismount and no connection show that the queued removal was handled after the mount
    // finished.
    EXPECT_EQ(drives->Calls(), (std::vector<bool>{true}));
}

TEST_F(RedButtonTest, StopEndsAnOpenCountdown) {
    settings.redBtn = true;
    settings.redBtnTime = 60;
    drives->softStatuses = {17};
    // With block set the countdown dialog stays open, so Stop is what ends it.
    gui->block = true;
    auto watcher = Armed({"TokA"});
    ChangeTokens(*device, {});
    ASSERT_TRUE(testing::SpinUntil([&] { return gui->counting.load(); }));
    watcher->Stop();
    EXPECT_EQ(gui->cancels, 1);
    // Cancelling the countdown leaves only the soft call; no forced dismount follows.
    EXPECT_EQ(drives->Calls(), (std::vector<bool>{true}));
    EXPECT_TRUE(log.Contains("Dialog cancelled\n"));
    EXPECT_TRUE(log.Contains("CRedButton::Stop() finished\n"));
}

TEST_F(RedButtonTest, ArmingFailuresAreLogged) {
    {
        // Each case is scoped, so one watcher is destroyed before the next is built.
        configured = false;
        CRedButton watcher(Services());
        watcher.UpdateState();
        EXPECT_TRUE(log.Contains("Failed to initialize Redbutton: User did not select any token type\n"));
    }
    {
        configured = true;
        opens = false;
        CRedButton watcher(Services());
        watcher.UpdateState();
        EXPECT_TRUE(log.Contains("Failed to initialize Redbutton: Failed to open default token\n"));
    }
    {
        opens = true;
        // Set on the fixture's default device, which openDevice reads at call time, since Armed is
        // not used here.
        device->eventFails = true;
        CRedButton watcher(Services());
        watcher.UpdateState();
        EXPECT_TRUE(log.Contains("Failed to initialize Redbutton: CvfobCreateEvent failed\n"));
        EXPECT_EQ(gui->Errors(), std::vector<std::string>{"STR_REDBTN_FAILEDTHREAD"});
        EXPECT_FALSE(watcher.connected());
    }
    // No arming attempt above ever reaches the "finished" log line.
    EXPECT_FALSE(log.Contains("CRedButton::UpdateState() finished\n"));
}

}  // namespace
}  // namespace cv::hub

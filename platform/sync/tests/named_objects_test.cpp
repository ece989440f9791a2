/*
 * Checks the named-object API within one process: mutex ownership and recursion, naming and
 * namespaces, and events that reset manually, automatically or by pulse. It also covers semaphore
 * bounds and multi-object waits. Each test runs with the fixture's ScopedStateRoot in place.
 * OnOtherThread lets a check run from a thread other than the owner.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/last_error.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/named_objects.h"

namespace cv::sync {
namespace {

class NamedObjects : public ::testing::Test {
protected:
    test::ScopedStateRoot root_;
};

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
    // result must be default-constructible. The join orders the thread's store before the return
    // reads it.
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

TEST_F(NamedObjects, MutexIsRecursiveAndOwnedByOneThread) {
    bool existed = true;
    auto mutex = CreateMutex("Global\\cv-test-mutex", false, &existed);
    ASSERT_NE(mutex, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(GetLastError(), win32::kSuccess);
    EXPECT_EQ(mutex->name(), "Global\\cv-test-mutex");

    // Two waits from the owning thread leave a recursion of 2, so two releases are needed to free
    // it.
    EXPECT_EQ(mutex->Wait(0), kWaitObject0);
    EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), kWaitTimeout);
    // A non-owner's release fails with kNotOwner; returning 0 on success keeps that case from
    // matching.
    EXPECT_EQ(OnOtherThread([&] { return mutex->Release() ? 0u : GetLastError(); }), win32::kNotOwner);

    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), kWaitTimeout);  // still held once
    EXPECT_TRUE(mutex->Release());
    EXPECT_FALSE(mutex->Release());
    EXPECT_EQ(GetLastError(), win32::kNotOwner);
    // Once free, any thread may take it. The lambda releases before it ends so the mutex is not
    // left abandoned.
    EXPECT_EQ(OnOtherThread([&] {
                  const uint32_t result = mutex->Wait(0);
                  mutex->Release();
                  return result;
              }),
              kWaitObject0);
}

TEST_F(NamedObjects, SecondCreateOpensTheSameObject) {
    auto first = CreateMutex("shared-name", true);
    ASSERT_NE(first, nullptr);
    bool existed = false;
    auto second = CreateMutex("Local\\shared-name", false, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(GetLastError(), win32::kAlreadyExists);
    EXPECT_EQ(OnOtherThread([&] { return second->Wait(0); }), kWaitTimeout);  // owned through first
    // Ownership follows the thread, not the handle, so the owner releases through the second
    // handle.
    EXPECT_TRUE(second->Release());
    auto opened = OpenMutex("shared-name");
    ASSERT_NE(opened, nullptr);

    // Global and per-user namespaces are apart.
    bool globalExisted = true;
    ASSERT_NE(CreateMutex("Global\\shared-name", false, &globalExisted), nullptr);
    EXPECT_FALSE(globalExisted);
}

TEST_F(NamedObjects, MutexOfAnEndedThreadIsAbandoned) {
    auto mutex = CreateMutex("Global\\abandoned", false);
    ASSERT_NE(mutex, nullptr);
    std::thread([&] { EXPECT_EQ(mutex->Wait(0), kWaitObject0); }).join();
    // The thread ended holding the mutex; the next wait takes ownership and reports
    // kWaitAbandoned0.
    EXPECT_EQ(mutex->Wait(5000), kWaitAbandoned0);
    EXPECT_TRUE(mutex->Release());            // the waiter owns it
    EXPECT_EQ(mutex->Wait(0), kWaitObject0);  // and it is reported only once
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedObjects, BadNamesAreRefused) {
    struct Case {
        std::string name;
        uint32_t error;
    } cases[] = {
        {"Global\\", win32::kInvalidParameter},
        {"Local\\", win32::kInvalidParameter},
        {"Global\\a\\b", win32::kPathNotFound},
        {"Global\\" + std::string(1024, 'n'), win32::kFilenameExcedRange},
        {std::string("a\0b", 3), win32::kInvalidParameter},
    };
    // Cases: a bare prefix, a backslash inside the name, 1024 bytes after the prefix, and an
    // embedded NUL.
    for (const auto& c : cases) {
        // Cleared first so an error left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateMutex(c.name, false), nullptr) << c.name.size();
        EXPECT_EQ(GetLastError(), c.error);
    }
    // 1023 bytes after the prefix pass while 1024 fail, so the kMaxNameBytes limit counts only the
    // part after the prefix.
    EXPECT_NE(CreateMutex("Global\\" + std::string(1023, 'n'), false), nullptr);
}

TEST_F(NamedObjects, OpenNeedsAnExistingObjectOfTheSameKind) {
    EXPECT_EQ(OpenEvent("Global\\nothing"), nullptr);
    EXPECT_EQ(GetLastError(), win32::kFileNotFound);
    auto mutex = CreateMutex("Global\\kind", false);
    ASSERT_NE(mutex, nullptr);
    // A name held by another kind fails with kInvalidHandle, for Create as for Open.
    EXPECT_EQ(CreateEvent("Global\\kind", true, false), nullptr);
    EXPECT_EQ(GetLastError(), win32::kInvalidHandle);
    EXPECT_EQ(OpenSemaphore("Global\\kind"), nullptr);
    EXPECT_EQ(GetLastError(), win32::kInvalidHandle);
}

TEST_F(NamedObjects, ObjectStateResetsWhenTheLastHandleCloses) {
    auto event = CreateEvent("Global\\reset", true, true);
    ASSERT_NE(event, nullptr);
    // Dropping the only handle frees the object, so the next create gets existed false and its own
    // unsignalled state.
    event.reset();
    bool existed = true;
    event = CreateEvent("Global\\reset", true, false, &existed);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(event->Wait(0), kWaitTimeout);
}

TEST_F(NamedObjects, EventsResetManuallyOrAutomatically) {
    auto manual = CreateEvent("Global\\manual", true, true);
    auto automatic = CreateEvent("Global\\auto", false, true);
    ASSERT_TRUE(manual && automatic);
    EXPECT_EQ(manual->Wait(0), kWaitObject0);
    // A manual-reset event stays signalled across waits; an auto-reset one is consumed by the
    // first wait.
    EXPECT_EQ(manual->Wait(0), kWaitObject0);
    EXPECT_EQ(automatic->Wait(0), kWaitObject0);
    EXPECT_EQ(automatic->Wait(0), kWaitTimeout);
    EXPECT_TRUE(manual->Reset());
    EXPECT_EQ(manual->Wait(0), kWaitTimeout);

    std::thread setter([&] { automatic->Set(); });
    // Set from another thread wakes this waiter whether it lands before or after the wait begins.
    EXPECT_EQ(automatic->Wait(10000), kWaitObject0);
    setter.join();
}

// A pulse frees whoever waits at that moment and is gone afterwards; a
// waiter that noted the pulse count before looking misses none in between.
TEST_F(NamedObjects, PulsesReleaseWaitersOfThatMomentAndThoseWhoNotedBefore) {
    auto event = CreateEvent("Global\\pulsed", true, false);
    // An unnamed manual-reset event that nothing sets; it only gives the wait below a second slot.
    auto stop = CreateEvent("", true, false);
    ASSERT_TRUE(event && stop);
    EXPECT_TRUE(event->Pulse());
    EXPECT_EQ(event->Wait(0), kWaitTimeout);  // unsignalled, and no wait saw the pulse

    EXPECT_TRUE(event->Set());
    EXPECT_TRUE(event->Pulse());
    EXPECT_EQ(event->Wait(0), kWaitTimeout);  // a pulse leaves it unsignalled

    // Noted, then pulsed before the wait begins: the wait returns at once, once.
    EXPECT_TRUE(event->NotePulses());
    EXPECT_TRUE(event->Pulse());
    // The noted count trails the event's, so the wait returns index 1, the event, without
    // blocking. Taking the note cleared it, so the next wait blocks.
    EXPECT_EQ(WaitForMultiple({stop.get(), event.get()}, false, kInfinite), kWaitObject0 + 1);
    EXPECT_EQ(event->Wait(0), kWaitTimeout);

    // Another handle of the same event noted nothing: the pulse passed it by.
    auto other = OpenEvent("Global\\pulsed");
    ASSERT_TRUE(other);
    // other notes the count as of now, after the earlier pulses. Only the pulse below releases it,
    // whether that pulse comes before or during the wait.
    EXPECT_TRUE(other->NotePulses());
    std::thread waiter([&] { EXPECT_EQ(other->Wait(kInfinite), kWaitObject0); });
    EXPECT_TRUE(event->Pulse());
    waiter.join();
}

TEST_F(NamedObjects, SemaphoreCountsUpToItsMaximum) {
    // Refused: an initial count above the maximum, a negative initial count, or a zero maximum.
    EXPECT_EQ(CreateSemaphore("Global\\bad", 3, 2), nullptr);
    EXPECT_EQ(GetLastError(), win32::kInvalidParameter);
    EXPECT_EQ(CreateSemaphore("Global\\bad", -1, 2), nullptr);
    EXPECT_EQ(CreateSemaphore("Global\\bad", 0, 0), nullptr);

    auto semaphore = CreateSemaphore("Global\\count", 1, 3);
    ASSERT_NE(semaphore, nullptr);
    int32_t previous = -1;
    // 1 plus 2 reaches the maximum of 3; previous receives the count held before the release.
    EXPECT_TRUE(semaphore->Release(2, &previous));
    EXPECT_EQ(previous, 1);
    // 3 plus 1 would pass the maximum, so the release fails and the count stays 3, as the three
    // takes below show.
    EXPECT_FALSE(semaphore->Release(1, &previous));
    EXPECT_EQ(GetLastError(), win32::kTooManyPosts);
    EXPECT_FALSE(semaphore->Release(0));
    EXPECT_EQ(GetLastError(), win32::kInvalidParameter);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(semaphore->Wait(0), kWaitObject0);
    }
    EXPECT_EQ(semaphore->Wait(0), kWaitTimeout);
    auto big = CreateSemaphore("Global\\big", 0, 0x7FFFFFFF);
    ASSERT_NE(big, nullptr);
    // 0 plus 0x7FFFFFFF is the int32 maximum; one more would overflow, and it is refused as past
    // the maximum.
    EXPECT_TRUE(big->Release(0x7FFFFFFF));
    EXPECT_FALSE(big->Release(1));  // no overflow past the maximum
}

TEST_F(NamedObjects, WaitAllTakesNothingUntilAllCanBeTaken) {
    auto mutex = CreateMutex("Global\\all-mutex", false);
    auto semaphore = CreateSemaphore("Global\\all-sem", 1, 10);
    ASSERT_TRUE(mutex && semaphore);

    std::thread holder([&] { ASSERT_EQ(mutex->Wait(0), kWaitObject0); });
    holder.join();  // the mutex now belongs to an ended thread: abandoned for the next taker
    // An owner that ended still lets the wait through, reported as abandoned.
    EXPECT_EQ(WaitForMultiple({mutex.get(), semaphore.get()}, true, 5000), kWaitAbandoned0);
    EXPECT_EQ(semaphore->Wait(0), kWaitTimeout);  // both were taken together
    EXPECT_TRUE(semaphore->Release());

    // Held by a live thread: the wait times out and the semaphore keeps its count.
    EXPECT_EQ(OnOtherThread([&] { return WaitForMultiple({mutex.get(), semaphore.get()}, true, 50); }), kWaitTimeout);
    // The semaphore's one count survived the timed-out wait-all, so it can be taken now.
    EXPECT_EQ(semaphore->Wait(0), kWaitObject0);
    EXPECT_TRUE(semaphore->Release());
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedObjects, WaitAnyReportsTheFirstSignalledObject) {
    auto a = CreateEvent("Global\\any-a", true, false);
    auto b = CreateEvent("Global\\any-b", true, true);
    auto c = CreateEvent("any-c", true, true);  // another namespace in the same wait
    ASSERT_TRUE(a && b && c);
    // Two events are signalled; the lower index, 1 for b, is reported.
    EXPECT_EQ(WaitForMultiple({a.get(), b.get(), c.get()}, false, 0), kWaitObject0 + 1);
    EXPECT_TRUE(b->Reset());
    // With b reset only c is signalled; one wait may mix objects from different namespace tables.
    EXPECT_EQ(WaitForMultiple({a.get(), b.get(), c.get()}, false, 0), kWaitObject0 + 2);
    EXPECT_TRUE(c->Reset());
    std::thread setter([&] { a->Set(); });
    // Nothing is signalled at first; the setter's change wakes the wait, which re-tests and finds
    // a at index 0.
    EXPECT_EQ(WaitForMultiple({a.get(), b.get(), c.get()}, false, 10000), kWaitObject0);
    setter.join();
}

TEST_F(NamedObjects, BadWaitSetsFail) {
    auto event = CreateEvent("Global\\dup", true, true);
    ASSERT_NE(event, nullptr);
    auto again = OpenEvent("Global\\dup");
    // An empty set fails with kInvalidParameter, as does a set with a null entry.
    EXPECT_EQ(WaitForMultiple({}, true, 0), kWaitFailed);
    EXPECT_EQ(GetLastError(), win32::kInvalidParameter);
    EXPECT_EQ(WaitForMultiple({event.get(), nullptr}, false, 0), kWaitFailed);
    // Two handles of one event count as a repeat in a wait-all and are refused. Wait-any accepts
    // them and reports the first.
    EXPECT_EQ(WaitForMultiple({event.get(), again.get()}, true, 0), kWaitFailed);
    EXPECT_EQ(GetLastError(), win32::kInvalidParameter);
    EXPECT_EQ(WaitForMultiple({event.get(), again.get()}, false, 0), kWaitObject0);
}

TEST_F(NamedObjects, UnnamedObjectsAreEachTheirOwn) {
    // Empty names never match an existing object, so each create makes its own object.
    auto a = CreateEvent("", true, false);
    auto b = CreateEvent("", true, false);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Set());
    EXPECT_EQ(a->Wait(0), kWaitObject0);
    EXPECT_EQ(b->Wait(0), kWaitTimeout);
}

TEST_F(NamedObjects, ReaderWriterGuardPattern) {
    // A mutex, a "no readers" event and a reader-count semaphore, as the
    // cross-process readers/writer guard combines them.
    auto mutex = CreateMutex("task_guard_mutex_x", false);
    auto noReaders = CreateEvent("task_guard_event_x", true, true);
    auto readers = CreateSemaphore("task_guard_semaphore_x", 0, 0x7FFFFFFF);
    ASSERT_TRUE(mutex && noReaders && readers);

    // Reader entry: under the mutex, count one reader (previous 0 means the first) and reset the
    // no-readers event.
    ASSERT_EQ(mutex->Wait(kInfinite), kWaitObject0);  // a reader enters
    int32_t previous = -1;
    ASSERT_TRUE(readers->Release(1, &previous));
    EXPECT_EQ(previous, 0);
    ASSERT_TRUE(noReaders->Reset());
    ASSERT_TRUE(mutex->Release());

    // A writer cannot enter while the reader is inside.
    EXPECT_EQ(OnOtherThread([&] { return WaitForMultiple({mutex.get(), noReaders.get()}, true, 30); }), kWaitTimeout);

    // A writer needs the mutex and the no-readers event at once. While the event is reset it takes
    // neither: the 30 ms probe times out, and this thread blocks until the reader leaves.
    std::thread writer([&] {
        EXPECT_EQ(WaitForMultiple({mutex.get(), noReaders.get()}, true, 10000), kWaitObject0);
        EXPECT_TRUE(mutex->Release());
    });
    // The reader leaves: mutex and one count together, then the event.
    ASSERT_EQ(WaitForMultiple({mutex.get(), readers.get()}, true, kInfinite), kWaitObject0);
    // The reader took the mutex and one count together, which the writer could not block because
    // it held nothing. The count is now 0, so the last reader signals the event.
    EXPECT_EQ(readers->Wait(0), kWaitTimeout);
    ASSERT_TRUE(noReaders->Set());
    // The writer's wait-all completes only once this release frees the mutex as well.
    ASSERT_TRUE(mutex->Release());
    writer.join();
}

}  // namespace
}  // namespace cv::sync

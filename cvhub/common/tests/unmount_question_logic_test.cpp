#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cvhub/common/unmount_question_logic.h"

namespace cv::hub {
namespace {

using namespace std::chrono_literals;

TEST(UnmountQuestionLogic, TemplateByModeAndTextWithTheMountPoint) {
    EXPECT_EQ(UnmountQuestionTemplate(0), 116);
    EXPECT_EQ(UnmountQuestionTemplate(1), 117);
    EXPECT_EQ(UnmountQuestionTemplate(2), 118);
    EXPECT_EQ(UnmountQuestionTemplate(-1), 118);

    struct Case {
        const char* text;
        const char* point;
        const char* expected;
    } cases[] = {
        {"Files on # are open.", "K:", "Files on K: are open."},
        {"# is busy; close what is open on # first.", "/home/ann/vault",
         "/home/ann/vault is busy; close what is open on /home/ann/vault first."},
        {"No mark here.", "K:", "No mark here."},
        {"##", "a#b", "a#ba#b"},  // a "#" in the point is not replaced again
        {"", "K:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnmountQuestionText(c.text, c.point), c.expected) << c.text;
}

// A mount library that refuses the soft dismount a number of times.
struct FakeUnmount {
    std::mutex mutex;
    std::condition_variable called;
    std::vector<std::string> points;
    int refusals = 0;
    int answerAfter = 0;

    SoftUnmount Function() {
        return [this](const std::string& point) {
            std::lock_guard lock(mutex);
            points.push_back(point);
            called.notify_all();
            return static_cast<int>(points.size()) <= refusals ? 17 : answerAfter;
        };
    }
    size_t Calls() {
        std::lock_guard lock(mutex);
        return points.size();
    }
};

struct Freed {
    std::mutex mutex;
    std::condition_variable signalled;
    int count = 0;

    std::function<void()> Function() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            signalled.notify_all();
        };
    }
    bool WaitFor(int wanted) {
        std::unique_lock lock(mutex);
        return signalled.wait_for(lock, 30s, [&] { return count >= wanted; });
    }
};

TEST(UnmountRetryWorker, RetriesWhileInUseThenAnswersOnce) {
    for (int answer : {0, 2}) {  // freed, or failed another way: either closes the question
        FakeUnmount unmount;
        unmount.refusals = 2;
        unmount.answerAfter = answer;
        Freed freed;
        UnmountRetryWorker worker("K:", unmount.Function(), freed.Function(), 1ms);
        ASSERT_TRUE(freed.WaitFor(1));
        EXPECT_TRUE(worker.Stop());
        EXPECT_EQ(unmount.Calls(), 3u) << "no try after the answer";
        EXPECT_EQ(freed.count, 1);
        EXPECT_EQ(unmount.points.front(), "K:");
    }
}

TEST(UnmountRetryWorker, StoppedWorkerNeverAnswers) {
    FakeUnmount unmount;
    unmount.refusals = 1000000;
    Freed freed;
    UnmountRetryWorker worker("/home/ann/vault", unmount.Function(), freed.Function(), 1ms);
    {
        std::unique_lock lock(unmount.mutex);
        ASSERT_TRUE(unmount.called.wait_for(lock, 30s, [&] { return unmount.points.size() >= 3; }));
    }
    EXPECT_TRUE(worker.Stop());
    const size_t calls = unmount.Calls();
    EXPECT_TRUE(worker.Stop()) << "a second stop is harmless";
    EXPECT_EQ(unmount.Calls(), calls);
    EXPECT_EQ(freed.count, 0);
}

// A dismount that hangs does not hold up the one who closes the question:
// the wait is bounded, the late result is dropped, and the program's way
// out still waits for the worker to end.
TEST(UnmountRetryWorker, HangingDismountIsLeftBehindAfterTheBoundedWait) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    Freed freed;
    auto worker = std::make_unique<UnmountRetryWorker>(
        "K:",
        [gate](const std::string&) {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->opened.notify_all();
            gate->opened.wait(lock, [&] { return gate->open; });
            return 0;
        },
        freed.Function(), 1ms);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->opened.wait_for(lock, 30s, [&] { return gate->entered; }));
    }
    EXPECT_FALSE(worker->Stop(10ms));
    worker.reset();
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // The worker ends on its own (the gate it holds keeps it valid meanwhile)
    // and the program's way out waits for it; its late result is dropped.
    UnmountRetryWorker::JoinLeftBehind();
    EXPECT_EQ(gate.use_count(), 1) << "the left worker has ended and released what it held";
    std::lock_guard lock(freed.mutex);
    EXPECT_EQ(freed.count, 0);
}

}  // namespace
}  // namespace cv::hub

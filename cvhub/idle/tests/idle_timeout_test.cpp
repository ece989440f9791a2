// The idle timeout with a fake clock, a fake idle source and a fake facade:
// the worker runs on its own thread while the fake clock jumps a poll at a
// time, so ten minutes of idleness take milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "cvhub/common/posted_box.h"
#include "cvhub/idle/idle_period.h"
#include "cvhub/idle/idle_timeout.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/log_capture.h"
#include "fake_drives.h"
#include "tests/support/recording_boxes.h"

namespace cv::hub {
namespace {

constexpr uint32_t kSecond = 1000;

// Runs until `end` milliseconds after `start`, then parks the worker in a
// real pause that only Stop ends.
class FakeClock : public IdleClock {
public:
    FakeClock(uint32_t start, uint32_t length) : start_(start), now_(start), end_(start + length) {}
    uint32_t Tick() override { return now_; }
    void Pause(uint32_t ms, StopSignal& stop) override {
        if (Elapsed() >= end_ - start_) {
            {
                std::lock_guard guard(lock_);
                parked_ = true;
            }
            parkedChanged_.notify_all();
            stop.WaitFor(ms);
            return;
        }
        now_ += ms;
    }
    uint32_t Elapsed() const { return now_ - start_; }
    void WaitParked() {
        std::unique_lock guard(lock_);
        parkedChanged_.wait(guard, [this] { return parked_; });
    }

private:
    const uint32_t start_;
    std::atomic<uint32_t> now_;
    const uint32_t end_;
    std::mutex lock_;
    std::condition_variable parkedChanged_;
    bool parked_ = false;
};

// Idle time from the inputs at the given offsets from the clock's start,
// with a jitter of +-`jitter` ms alternating from poll to poll.
class FakeSource : public LastInputSource {
public:
    FakeSource(FakeClock& clock, std::vector<uint32_t> inputs, uint32_t jitter)
        : clock_(clock), inputs_(std::move(inputs)), jitter_(jitter) {}
    std::optional<uint32_t> IdleMilliseconds() override {
        const uint32_t elapsed = clock_.Elapsed();
        uint32_t last = 0;
        for (uint32_t input : inputs_) {
            if (input <= elapsed) last = input;
        }
        const uint32_t idle = elapsed - last;
        flip_ = !flip_;
        if (jitter_ == 0 || idle < jitter_) return idle;
        return flip_ ? idle + jitter_ : idle - jitter_;
    }

private:
    FakeClock& clock_;
    std::vector<uint32_t> inputs_;
    uint32_t jitter_;
    bool flip_ = false;
};

struct IdleCase {
    const char* name;
    uint32_t minutes;
    uint32_t clockStart;           // the tick counter at the start
    uint32_t runSeconds;           // how long the fake clock runs
    std::vector<uint32_t> inputs;  // input times, seconds from the start
    uint32_t lateMountSecond;      // a second disk arrives then (0: none)
    std::deque<int> statuses;      // the dismounts' results, then 0
    uint32_t jitterMs;
    bool haveSource;
    std::vector<uint32_t> dismountSeconds;  // when the dismounts happened
    size_t boxes;
};

class IdleTimeoutTable : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleTimeoutTable, DismountsOncePerIdlePeriod) {
    const IdleCase& c = GetParam();
    testing::CoreApplication();
    testing::LogCapture log;
    FakeClock clock(c.clockStart, c.runSeconds * kSecond);
    std::vector<uint32_t> inputs;
    for (uint32_t s : c.inputs) inputs.push_back(s * kSecond);
    std::mutex lock;
    auto drives = std::make_shared<testing::FakeIdleDrives>(
        [&] { return c.lateMountSecond != 0 && clock.Elapsed() >= c.lateMountSecond * kSecond ? 3ULL : 1ULL; },
        c.statuses, [&] { return clock.Elapsed(); });
    std::vector<std::string> boxes;

    TimeoutServices services;
    services.drives = drives;
    services.minutes = [&] { return c.minutes; };
    services.makeSource = [&]() -> std::unique_ptr<LastInputSource> {
        if (!c.haveSource) return nullptr;
        return std::make_unique<FakeSource>(clock, inputs, c.jitterMs);
    };
    services.clock = &clock;
    services.postError = [&](const std::string& text) {
        std::lock_guard guard(lock);
        boxes.push_back(text);
    };
    {
        CTimeout timeout(services);
        timeout.Start();
        clock.WaitParked();
        timeout.Stop();
    }
    std::vector<uint32_t> seconds;
    for (const auto& call : drives->calls) {
        EXPECT_FALSE(call.soft) << c.name;
        seconds.push_back(call.at / kSecond);
    }
    EXPECT_EQ(seconds, c.dismountSeconds) << c.name;
    EXPECT_EQ(boxes.size(), c.boxes) << c.name;
    for (const std::string& text : boxes) EXPECT_EQ(text, "STR_TIMEOUT_FAILED");
    EXPECT_EQ(log.Count("time has come\n"), c.dismountSeconds.size());
    EXPECT_TRUE(log.Contains("break due to exit or wrk\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleTimeoutTable,
    ::testing::Values(
        IdleCase{"one minute idle dismounts once", 1, 0, 600, {0}, 0, {}, 0, true, {61}, 0},
        IdleCase{"just under the limit does nothing", 1, 0, 60, {0}, 0, {}, 0, true, {}, 0},
        IdleCase{"input keeps the disks",
                 1,
                 0,
                 600,
                 {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550},
                 0,
                 {},
                 0,
                 true,
                 {},
                 0},
        IdleCase{"new input starts a new period", 1, 0, 600, {0, 300}, 0, {}, 0, true, {61, 361}, 0},
        IdleCase{"a later mount starts a period", 1, 0, 600, {0}, 100, {}, 0, true, {61, 161}, 0},
        IdleCase{
            "a failed dismount is retried each minute, one box", 1, 0, 600, {0}, 0, {2, 2}, 0, true, {61, 121, 181}, 1},
        IdleCase{"the tick counter wraps", 1, 0xFFFF0000U, 600, {0}, 0, {}, 0, true, {61}, 0},
        IdleCase{"a jittering source reads as no input", 1, 0, 600, {0}, 0, {}, 40, true, {61}, 0},
        IdleCase{"no source: no dismount", 1, 0, 600, {0}, 0, {}, 0, false, {}, 0},
        IdleCase{"no input since the start, five minutes", 5, 7, 600, {0}, 0, {}, 0, true, {301}, 0}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return "case" + std::to_string(info.index); });

TEST(TickDifference, WrapsAsTheCounterDoes) {
    struct Row {
        uint32_t earlier, later, difference;
    };
    for (const Row& row : {Row{5, 10, 5}, Row{10, 10, 0}, Row{0xFFFFFFF0U, 0x10, 0x1F}, Row{0xFFFFFFFFU, 0, 0},
                           Row{1, 0, 0xFFFFFFFEU}}) {
        EXPECT_EQ(TickDifference(row.earlier, row.later), row.difference) << row.earlier << " " << row.later;
    }
}

TEST(IdlePeriod, LatchMovesOnlyWhenIdleTimeFalls) {
    IdlePeriod period(1);
    period.Poll(100000, 0, 0);
    EXPECT_EQ(period.lastInput(), 100000U);
    period.Poll(101000, 1000 - 60, 0);  // 60 ms of jitter: no input
    EXPECT_EQ(period.lastInput(), 100000U);
    period.Poll(102000, 2000 + 60, 0);  // the other way: no input either
    EXPECT_EQ(period.lastInput(), 100000U);
    period.Poll(103000, 500, 0);  // input half a second ago
    EXPECT_EQ(period.lastInput(), 102500U);
}

TEST(CTimeout, OffLogsOnlyNoTimeout) {
    testing::LogCapture log;
    TimeoutServices services;
    services.minutes = [] { return 0U; };
    services.makeSource = []() -> std::unique_ptr<LastInputSource> {
        ADD_FAILURE() << "no source is asked for";
        return nullptr;
    };
    CTimeout timeout(services);
    timeout.Start();
    EXPECT_TRUE(log.Contains("No timeout\n"));
    EXPECT_FALSE(log.Contains("Starting timeout thread\n"));
}

// The failure box is queued to the GUI thread; while it is open the user
// may change the option, which stops the worker: Stop returns at once.
TEST(CTimeout, StopReturnsWhileTheFailureBoxIsOpen) {
    testing::CoreApplication();
    testing::LogCapture log;
    FakeClock clock(0, 120 * kSecond);
    auto drives = std::make_shared<testing::FakeIdleDrives>([] { return 1ULL; }, std::deque<int>{2, 2, 2},
                                                            [&] { return clock.Elapsed(); });
    TimeoutServices services;
    services.drives = drives;
    services.minutes = [] { return 1U; };
    services.makeSource = [&]() -> std::unique_ptr<LastInputSource> {
        return std::make_unique<FakeSource>(clock, std::vector<uint32_t>{0}, 0);
    };
    services.clock = &clock;
    services.postError = PostErrorBox;
    CTimeout timeout(services);

    struct StoppingBoxes : public volume::testing::RecordingBoxes {
        CTimeout* timeout = nullptr;
        bool stopped = false;
        int Show(const volume::BoxRequest& request) override {
            timeout->Stop();  // returns although this box is still open
            stopped = true;
            return RecordingBoxes::Show(request);
        }
    } boxes;
    boxes.timeout = &timeout;
    timeout.Start();
    ASSERT_TRUE(testing::SpinUntil([&] { return boxes.stopped; }));
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "STR_TIMEOUT_FAILED");
    EXPECT_EQ(boxes.shown[0].icon, volume::BoxIcon::kError);
    EXPECT_TRUE(log.Contains("break due to exit or wrk\n"));
}

}  // namespace
}  // namespace cv::hub

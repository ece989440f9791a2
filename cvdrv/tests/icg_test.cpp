/*
 * Tests the inverted call gateway. Driver-side calls made with IcgCall, IcgCallAsync and
 * IcgPrepareCall are delivered to get-request requests that an InProcessService arms on the same
 * gateway, and are answered through REPLY_AND_GET or ASYNC_REPLY. SetUp gives each test a freshly
 * initialized gateway, and TearDown terminates it. The tests cover call ids, the thresholds for
 * being available, the service-down flag, reply sizes, time-outs and late replies, cancelling per
 * service and all at once, and which callers may serve.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/tests/in_process_service.h"
#include "cvdrv/tests/log_capture.h"

namespace cvdrv {
namespace {

using namespace cv::kernel;
using testing::InProcessService;

// Keeps what the last completion callback reported; calls counts the callbacks so a test can check
// that a call completed exactly once.
struct AsyncOutcome {
    std::atomic<int> calls{0};
    uint8_t failed = 0;
    std::vector<uint8_t> reply;
};

// The completion callback for IcgCallAsync. It copies `length` reply bytes and the failed flag
// into the AsyncOutcome given as context, and bumps the count only after those fields are written.
void RecordAsync(void* context, uint8_t failed, const uint8_t* reply, uint32_t length) {
    auto* outcome = static_cast<AsyncOutcome*>(context);
    outcome->failed = failed;
    outcome->reply.assign(reply, reply + length);
    ++outcome->calls;
}

class IcgTest : public ::testing::Test {
protected:
    // ASSERT here stops the test at once if the gateway cannot be initialized, so no test runs on
    // a half-made gateway.
    void SetUp() override { ASSERT_EQ(ICGInitialize(gateway_), STATUS_SUCCESS); }
    void TearDown() override { ICGTerminate(gateway_); }

    // Runs IcgCall on its own thread, as the control worker would.
    std::future<std::pair<NTSTATUS, std::vector<uint8_t>>> CallLater(std::vector<uint8_t> request, uint32_t capacity,
                                                                     uint32_t timeoutMs) {
        // The request is captured by value and the lambda is mutable, so the thread owns the
        // buffer that IcgCall uses for both the request and the reply.
        return std::async(std::launch::async, [this, request, capacity, timeoutMs]() mutable {
            // IcgCall answers in place, so the buffer must hold `capacity` bytes. For example,
            // {1,2,3,4} with capacity 64 grows to 64 zero-padded bytes.
            request.resize(std::max<size_t>(request.size(), capacity));
            // At most the first 16 bytes are sent as the request: in the example above, length
            // becomes 16. IcgCall then overwrites length with the reply's length.
            uint32_t length = static_cast<uint32_t>(std::min<size_t>(request.size(), 16));
            const NTSTATUS status = IcgCall(gateway_, 0, request.data(), length, capacity, timeoutMs);
            // Cutting the buffer to the length IcgCall left makes the returned vector the reply.
            // It holds 2 bytes for AA BB, 100 when a reply overflowed a capacity of 99, and is
            // empty after a time-out or a cancel.
            request.resize(length);
            return std::make_pair(status, request);
        });
    }

    // Outlives TearDown, where calls still outstanding are failed.
    AsyncOutcome outcome_;
    // service_ is declared after the gateway because it holds a reference to it. Members are
    // destroyed in reverse order, so outcome_, declared first, is destroyed last.
    IcgGateway gateway_;
    InProcessService service_{gateway_};
};

TEST_F(IcgTest, CallIdsStartAtOneAndTheRequestFollowsTheId) {
    // Two requests are armed, one for each asynchronous call, so both calls find a request to be
    // delivered to.
    service_.Arm(2);
    const uint8_t request[] = {9, 8, 7};
    IcgCallId id = 0;
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 3, RecordAsync, &outcome_, &id), STATUS_SUCCESS);
    // Ids start at 1 and rise by one with each call, as the second call's id of 2 shows.
    EXPECT_EQ(id, 1u);
    auto call = service_.NextCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 1u);
    // NextCall strips the id from the front of the delivered bytes, so what remains is exactly the
    // 3 bytes that were sent.
    EXPECT_EQ(call->request, (std::vector<uint8_t>{9, 8, 7}));
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 3, RecordAsync, &outcome_, &id), STATUS_SUCCESS);
    EXPECT_EQ(id, 2u);
}

TEST_F(IcgTest, AvailableWithFiveToSixtyThreeQueued) {
    // With four requests queued, the gateway does not count as available and the wait runs out its
    // 20 ms.
    service_.Arm(4);
    EXPECT_FALSE(IcgWaitAvailable(gateway_, 20));
    service_.Arm(1);
    // The fifth queued request makes the gateway available at once, even with a zero wait.
    EXPECT_TRUE(IcgWaitAvailable(gateway_, 0));
    service_.Arm(58);
    // 5 + 58 = 63 requests queued, which is still reported as available.
    EXPECT_EQ(gateway_.queuedCount.load(), 63);
    EXPECT_TRUE(IcgWaitAvailable(gateway_, 0));
}

TEST_F(IcgTest, ServiceThatWentAwayIsReportedDownAtOnce) {
    testing::LogCapture log;
    // Cancelling all five armed requests is what sets serviceDown to 1.
    service_.Arm(5);
    service_.CancelArmed();  // the service closed its handle
    EXPECT_EQ(gateway_.serviceDown.load(), 1u);
    // Despite the 5000 ms limit, the wait fails at once; the log shows the down message and no
    // "waiting" line.
    EXPECT_FALSE(IcgWaitAvailable(gateway_, 5000));
    EXPECT_NE(log.Text().find("ICG is not available: service is down\r\n"), std::string::npos);
    EXPECT_EQ(log.Text().find("waiting"), std::string::npos);
    service_.Arm(1);  // a new service instance clears the flag
    EXPECT_EQ(gateway_.serviceDown.load(), 0u);
}

TEST_F(IcgTest, NeverStartedServiceIsWaitedFor) {
    testing::LogCapture log;
    // No request was ever armed, so serviceDown stays clear and the wait runs its full 50 ms,
    // logging both the waiting line and the unavailable line.
    EXPECT_FALSE(IcgWaitAvailable(gateway_, 50));
    EXPECT_NE(log.Text().find("ICG is not available: waiting...\r\n"), std::string::npos);
    EXPECT_NE(log.Text().find("ICG still unavailable\r\n"), std::string::npos);
}

TEST_F(IcgTest, SynchronousCallGetsItsReplyOverTheRequest) {
    service_.Arm(1);
    auto result = CallLater({1, 2, 3, 4}, 64, 10000);
    auto call = service_.NextCall();
    ASSERT_TRUE(call);
    // The status is STATUS_PENDING because the reply request stays queued as the next get-request.
    EXPECT_EQ(service_.ReplyAndGet(call->id, {0xAA, 0xBB}), STATUS_PENDING);
    auto [status, reply] = result.get();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(gateway_.queuedCount.load(), 1);  // the reply also armed the next request
}

TEST_F(IcgTest, ReplyLargerThanCapacityFailsAndReportsItsLength) {
    service_.Arm(1);
    // A capacity of 99 against a 100-byte reply.
    auto result = CallLater({1}, 99, 10000);
    auto call = service_.NextCall();
    ASSERT_TRUE(call);
    service_.ReplyAndGet(call->id, std::vector<uint8_t>(100, 7));
    auto [status, reply] = result.get();
    EXPECT_EQ(status, STATUS_INVALID_BUFFER_SIZE);
    // The call fails, but length is still set to the reply's 100 bytes, so the caller learns the
    // size it needs.
    EXPECT_EQ(reply.size(), 100u);
}

TEST_F(IcgTest, TimedOutCallIgnoresTheLateReply) {
    service_.Arm(1);
    // A 30 ms time-out. The call is delivered but not answered before it expires.
    auto result = CallLater({1}, 64, 30);
    auto call = service_.NextCall();
    ASSERT_TRUE(call);
    auto [status, reply] = result.get();
    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(service_.ReplyAndGet(call->id, {1, 2}), STATUS_PENDING);  // dropped, request armed again
    EXPECT_EQ(gateway_.queuedCount.load(), 1);
}

// A caller that gave up may still hear the reply, once (a mount the service
// made later is undone that way); after the service went away, nothing is heard.
std::vector<std::vector<uint8_t>> lateReplies;
// The late-reply callback given as IcgCall's last argument. Each reply it hears is appended to the
// global lateReplies, which the test clears first.
void HearLate(const uint8_t* reply, uint32_t length) { lateReplies.emplace_back(reply, reply + length); }

TEST_F(IcgTest, ALateReplyIsHeardByTheCallerThatAskedForIt) {
    lateReplies.clear();
    // The first pass keeps the service; the second calls IcgFailAllCalls after the time-out and
    // before any reply.
    for (const bool serviceGone : {false, true}) {
        service_.Arm(2);
        auto result = std::async(std::launch::async, [this] {
            std::vector<uint8_t> request(64, 1);
            uint32_t length = 1;
            // Capacity 64, one request byte and a 30 ms time-out, so the call has always timed out
            // before the service answers.
            return IcgCall(gateway_, 0, request.data(), length, 64, 30, nullptr, nullptr, HearLate);
        });
        auto call = service_.NextCall();
        ASSERT_TRUE(call);
        EXPECT_EQ(result.get(), STATUS_TIMEOUT);
        if (serviceGone) IcgFailAllCalls(gateway_);
        EXPECT_EQ(service_.ReplyAndGet(call->id, {5, 6, 7}), STATUS_PENDING);
        // A second reply to the same id is not heard. After IcgFailAllCalls neither reply is
        // heard, which leaves only {5, 6, 7} from the first pass.
        EXPECT_EQ(service_.ReplyAndGet(call->id, {8}), STATUS_PENDING);  // heard once at most
    }
    EXPECT_EQ(lateReplies, (std::vector<std::vector<uint8_t>>{{5, 6, 7}}));
}

TEST_F(IcgTest, RacingRepliesAndTimeOutsNeverLoseARecord) {
    // With a 1 ms time-out, each of the 200 rounds races the reply against the time-out. Either
    // outcome is allowed, but a success must carry the whole reply.
    for (int i = 0; i < 200; ++i) {
        service_.Arm(1);
        auto result = CallLater({1}, 8, 1);
        auto call = service_.NextCall();
        ASSERT_TRUE(call);
        service_.ReplyAndGet(call->id, {5, 6, 7});
        auto [status, reply] = result.get();
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(reply, (std::vector<uint8_t>{5, 6, 7}));  // a reply that counted is whole
        } else {
            EXPECT_EQ(status, STATUS_TIMEOUT);
        }
        // Cancels whatever is left armed after the reply, so that each round starts from the
        // single request armed at its top.
        service_.CancelArmed();
    }
}

TEST_F(IcgTest, CallsWithoutAUsableServiceRequestFail) {
    uint8_t buffer[32] = {};
    uint32_t length = 20;
    // With nothing armed, a call fails with STATUS_INSUFFICIENT_RESOURCES. A second argument of 1
    // gives STATUS_NOT_IMPLEMENTED instead.
    EXPECT_EQ(IcgCall(gateway_, 0, buffer, length, 32, 100), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(IcgCall(gateway_, 1, buffer, length, 32, 100), STATUS_NOT_IMPLEMENTED);

    service_.Arm(1, 23);  // one byte short of 20 + 4
    length = 20;
    EXPECT_EQ(IcgCall(gateway_, 0, buffer, length, 32, 100), STATUS_INVALID_BUFFER_SIZE);
    // The too-small armed request is itself completed with the same status, which the service
    // records among its failed statuses.
    EXPECT_EQ(service_.FailedStatuses(), (std::vector<NTSTATUS>{STATUS_INVALID_BUFFER_SIZE}));

    Request* serviceRequest = nullptr;
    uint8_t* inPlace = nullptr;
    // That failure used up the only armed request, so preparing a call finds none.
    EXPECT_EQ(IcgPrepareCall(gateway_, 10, serviceRequest, inPlace), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(IcgTest, AsyncReplyChecksLengthAndId) {
    // Three input bytes are too few to hold a call id. An id that was never issued gets
    // STATUS_CANCELLED.
    EXPECT_EQ(service_.Send(IOCTL_ICG_ASYNC_REPLY, {1, 0, 0}, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(service_.AsyncReply(77, {1}), STATUS_CANCELLED);

    service_.Arm(1);
    const uint8_t request[] = {1};
    IcgCallId id = 0;
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 1, RecordAsync, &outcome_, &id), STATUS_SUCCESS);
    EXPECT_EQ(service_.AsyncReply(id, {4, 5}), STATUS_SUCCESS);
    EXPECT_EQ(outcome_.calls.load(), 1);
    EXPECT_EQ(outcome_.failed, 0);
    EXPECT_EQ(outcome_.reply, (std::vector<uint8_t>{4, 5}));
    // Once answered, the id is no longer outstanding, so a repeated answer is refused.
    EXPECT_EQ(service_.AsyncReply(id, {4, 5}), STATUS_CANCELLED);  // no longer outstanding
}

TEST_F(IcgTest, RepliesOfTheWrongKindAreRefused) {
    service_.Arm(2);
    const uint8_t request[] = {1};
    IcgCallId asyncId = 0;
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 1, RecordAsync, &outcome_, &asyncId), STATUS_SUCCESS);
    // REPLY_AND_GET does not complete an asynchronous call: its callback has still not run.
    service_.ReplyAndGet(asyncId, {1, 2, 3});  // an asynchronous call has no reply buffer
    EXPECT_EQ(outcome_.calls.load(), 0);

    auto result = CallLater({1}, 8, 10000);
    // Deliveries come out in order: first the asynchronous call delivered above, then the
    // synchronous one.
    ASSERT_TRUE(service_.NextCall());
    auto call = service_.NextCall();
    ASSERT_TRUE(call);
    // ASYNC_REPLY cannot answer a synchronous call. The waiter still completes through the
    // REPLY_AND_GET that follows.
    EXPECT_EQ(service_.AsyncReply(call->id, {9}), STATUS_CANCELLED);  // the waiter owns its record
    service_.ReplyAndGet(call->id, {9});
    EXPECT_EQ(result.get().first, STATUS_SUCCESS);
}

TEST_F(IcgTest, PreparedCallIsBuiltInPlace) {
    service_.Arm(1);
    Request* serviceRequest = nullptr;
    uint8_t* inPlace = nullptr;
    // IcgPrepareCall takes an armed request and points inPlace at 3 bytes that the caller fills
    // before sending.
    ASSERT_EQ(IcgPrepareCall(gateway_, 3, serviceRequest, inPlace), STATUS_SUCCESS);
    inPlace[0] = 0x11;
    inPlace[1] = 0x22;
    inPlace[2] = 0x33;
    // Passing the prepared serviceRequest and inPlace to IcgCallAsync delivers exactly the bytes
    // written through inPlace.
    ASSERT_EQ(IcgCallAsync(gateway_, serviceRequest, inPlace, 3, RecordAsync, &outcome_, nullptr), STATUS_SUCCESS);
    auto call = service_.NextCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->request, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
}

TEST_F(IcgTest, CancelAllFailsAsynchronousCallsAndWakesSynchronousWaiters) {
    service_.Arm(2);
    const uint8_t request[] = {1};
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 1, RecordAsync, &outcome_, nullptr), STATUS_SUCCESS);
    // The 600000 ms time-out makes sure that only the cancel can end this wait.
    auto waiter = CallLater({1}, 8, 600000);
    ASSERT_TRUE(service_.NextCall());
    auto call = service_.NextCall();
    ASSERT_TRUE(call);

    // CANCEL_ALL fails the asynchronous call once with failed set, and wakes the synchronous
    // waiter with STATUS_CANCELLED and an empty reply.
    EXPECT_EQ(service_.Send(IOCTL_ICG_CANCEL_ALL, {}, 0), STATUS_SUCCESS);
    EXPECT_EQ(outcome_.calls.load(), 1);
    EXPECT_EQ(outcome_.failed, 1);
    auto [status, reply] = waiter.get();
    EXPECT_EQ(status, STATUS_CANCELLED);
    EXPECT_TRUE(reply.empty());
    // Nothing remains outstanding, so this reply completes no call.
    service_.ReplyAndGet(call->id, {1});  // too late: nothing left to answer
}

TEST_F(IcgTest, ClosingAServiceHandleFailsTheCallsItHeldAndNoOthers) {
    const uint8_t request[] = {1};
    service_.Arm(2);
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 1, RecordAsync, &outcome_, nullptr), STATUS_SUCCESS);
    auto waiter = CallLater({1}, 8, 600000);
    ASSERT_TRUE(service_.NextCall());
    ASSERT_TRUE(service_.NextCall());
    // A second service on the same gateway. Its one armed request receives the survivor call,
    // since both of service_'s requests were used.
    InProcessService other{gateway_};
    other.Arm(1);
    AsyncOutcome survivor;
    IcgCallId survivorId = 0;
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 1, RecordAsync, &survivor, &survivorId), STATUS_SUCCESS);

    // The first service's handle closes with two calls in its hands.
    EXPECT_EQ(IcgFailCallsOf(gateway_, &service_), 2u);
    EXPECT_EQ(outcome_.calls.load(), 1);
    EXPECT_EQ(outcome_.failed, 1);
    EXPECT_EQ(waiter.get().first, STATUS_CANCELLED);
    // A repeat finds nothing left, so no call can be failed twice.
    EXPECT_EQ(IcgFailCallsOf(gateway_, &service_), 0u);

    // The other service still answers its own.
    EXPECT_EQ(survivor.calls.load(), 0);
    EXPECT_EQ(other.AsyncReply(survivorId, {7}), STATUS_SUCCESS);
    EXPECT_EQ(survivor.failed, 0);
    EXPECT_EQ(survivor.reply, (std::vector<uint8_t>{7}));
}

// At unload no service answers any more: what it held fails, and transfers
// stop waiting for one.
TEST_F(IcgTest, AServiceGoneForGoodFailsItsCallsAndIsNoLongerWaitedFor) {
    service_.Arm(1);
    const uint8_t request[] = {1};
    ASSERT_EQ(IcgCallAsync(gateway_, nullptr, request, 1, RecordAsync, &outcome_, nullptr), STATUS_SUCCESS);
    // IcgServiceGone fails the call the service held and marks the service down. Later waits, even
    // one of 60000 ms, then fail at once with the down message.
    IcgServiceGone(gateway_);
    EXPECT_EQ(outcome_.calls.load(), 1);
    EXPECT_EQ(outcome_.failed, 1);
    testing::LogCapture log;
    EXPECT_FALSE(IcgWaitAvailable(gateway_, 60000));
    EXPECT_NE(log.Text().find("ICG is not available: service is down\r\n"), std::string::npos);
}

TEST_F(IcgTest, OnlyTheLocalSystemAccountMayServe) {
    for (uint32_t code :
         {IOCTL_ICG_GET_REQUEST, IOCTL_ICG_REPLY_AND_GET, IOCTL_ICG_ASYNC_REPLY, IOCTL_ICG_CANCEL_ALL}) {
        // uid 1000 is refused with STATUS_ACCESS_DENIED for every gateway code. The other tests
        // send with the default uid 0.
        EXPECT_EQ(service_.Send(code, {1, 0, 0, 0}, 64, 1000), STATUS_ACCESS_DENIED) << std::hex << code;
    }
    // None of the refused GET_REQUEST calls was queued.
    EXPECT_EQ(gateway_.queuedCount.load(), 0);
}

TEST_F(IcgTest, OtherCodesAreDeclined) {
    // A control code the gateway does not handle.
    auto request = Request::DeviceControl(0x80002A80, {}, 0, Requester{});
    NTSTATUS status = STATUS_SUCCESS;
    // Dispatch returns false and leaves the request uncompleted, so the caller must complete it,
    // as Send does.
    EXPECT_FALSE(IcgDispatchControl(gateway_, *request, status));
    EXPECT_FALSE(request->IsCompleted());
}

TEST_F(IcgTest, TerminateCancelsQueuedRequests) {
    service_.Arm(3);
    // Terminating with three requests armed completes each one with STATUS_CANCELLED and empties
    // the queue; TearDown's second ICGTerminate then finds nothing.
    ICGTerminate(gateway_);
    EXPECT_EQ(service_.FailedStatuses(), (std::vector<NTSTATUS>(3, STATUS_CANCELLED)));
    EXPECT_EQ(gateway_.queuedCount.load(), 0);
}

}  // namespace
}  // namespace cvdrv

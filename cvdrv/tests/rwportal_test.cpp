// The read/write portal against an in-process service that keeps only a few
// requests queued: transfers started from many threads at once must all be
// carried, however the service's requests are shared out among them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/rwportal/rwportal.h"
#include "cvdrv/tests/in_process_service.h"
#include "cvdrv/tests/transfer_replies.h"

namespace cvdrv {
namespace {

using namespace cv::kernel;
using testing::As;
using testing::DeliveredCall;
using testing::EchoWrite;
using testing::ReadReply;

std::vector<uint8_t> Answer(const DeliveredCall& call) {
    if (As<uint32_t>(call.request) == KDiskWriteSectors) return EchoWrite(call);
    const uint32_t length = As<KDISK_READ_REQUEST>(call.request).Length;
    return ReadReply(0, length, 0, sizeof(KDISK_READ_REPLY) + length, 0x5A);
}

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ICGInitialize(gateway_);
        KDisk_Initialize(gateway_);
        ASSERT_EQ(RWPortal_Initialize(portal_, gateway_), STATUS_SUCCESS);
    }
    void TearDown() override {
        StopAnswering();
        RWPortal_Terminate(portal_);
        ICGTerminate(gateway_);
        KDisk_Terminate();
    }
    // Answers every call and arms a new request afterwards, as the service does.
    void StartAnswering() {
        responder_ = std::thread([this] {
            while (!stop_) {
                auto call = service_.NextCall(50);
                if (!call) continue;
                service_.AsyncReply(call->id, Answer(*call));
                service_.Arm(1);
            }
        });
    }
    void StopAnswering() {
        stop_ = true;
        if (responder_.joinable()) responder_.join();
    }
    // The count is shared with the completion routine, which may still be
    // notifying when the waiter has moved on.
    using Count = std::shared_ptr<std::atomic<int>>;
    static Count NewCount() { return std::make_shared<std::atomic<int>>(0); }
    std::shared_ptr<Request> Transfer(MajorFunction major, uint64_t offset, uint32_t length, const Count& done) {
        auto request = Request::Transfer(major, offset, length, Requester{});
        request->SetCompletionRoutine([done](Request&) {
            done->fetch_add(1);
            done->notify_all();
        });
        return request;
    }
    static void WaitFor(const Count& done, int count) {
        for (int seen = done->load(); seen < count; seen = done->load()) done->wait(seen);
    }

    IcgGateway gateway_;
    RWPortal portal_;
    testing::InProcessService service_{gateway_};
    std::thread responder_;
    std::atomic<bool> stop_{false};
};

TEST_F(PortalTest, ConcurrentTransfersAllGetCarriedByAFewServiceRequests) {
    service_.Arm(kIcgMinAvailable);
    StartAnswering();
    // Many transfers in flight from many threads: whenever the service queues
    // its fifth request, more starts than requests race for them.
    constexpr int kThreads = 16, kRounds = 40, kInFlight = 8;
    std::vector<std::thread> requesters;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
        requesters.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const Count done = NewCount();
                std::vector<std::shared_ptr<Request>> transfers;
                for (int i = 0; i < kInFlight; ++i) {
                    const auto major = (i + t) % 2 ? MajorFunction::Read : MajorFunction::Write;
                    transfers.push_back(Transfer(major, uint64_t(t) << 20, 4096, done));
                    RWPortal_QueueIrp(portal_, *transfers.back(), 7);
                }
                WaitFor(done, kInFlight);
                for (const auto& transfer : transfers) {
                    if (transfer->status() != STATUS_SUCCESS || transfer->information() != 4096) ++failed;
                }
            }
        });
    }
    for (auto& thread : requesters) thread.join();
    EXPECT_EQ(failed.load(), 0);
}

// The next piece of a long write finds every service request taken by other
// transfers: it waits for the service to queue more instead of failing.
TEST_F(PortalTest, ALongWriteWaitsForTheServiceBetweenItsPieces) {
    service_.Arm(kIcgMinAvailable);
    const Count writeDone = NewCount(), readsDone = NewCount();
    auto write = Transfer(MajorFunction::Write, 0, 300000, writeDone);
    std::memset(write->MappedBuffer(), 0x33, 300000);
    RWPortal_QueueIrp(portal_, *write, 7);
    auto first = service_.NextCall(1000);
    ASSERT_TRUE(first);
    std::vector<std::shared_ptr<Request>> reads;
    for (int i = 1; i < kIcgMinAvailable; ++i) {
        reads.push_back(Transfer(MajorFunction::Read, 0, 512, readsDone));
        ASSERT_EQ(KDisk_ReadSectorsAsync(7, 0, 512, *reads.back()), KDISK_SUCCESS);
    }
    ASSERT_FALSE(IcgAvailable(gateway_));
    // The confirmation of the first piece is delivered while nothing is queued.
    std::thread confirm([&] { service_.AsyncReply(first->id, Answer(*first)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writeDone->load(), 0) << "the write failed instead of waiting";
    service_.Arm(kIcgMinAvailable);
    StartAnswering();
    WaitFor(writeDone, 1);
    confirm.join();
    EXPECT_EQ(write->status(), STATUS_SUCCESS);
    EXPECT_EQ(write->information(), 300000u);
    WaitFor(readsDone, kIcgMinAvailable - 1);
}

}  // namespace
}  // namespace cvdrv

// The driver host across processes: clients through devio, a stand-in
// service answering the driver's requests, bad clients, stop and restart.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "tests/support/as_user.h"
#include "tests/support/driver_host_process.h"
#include "cvdrv/tests/record_bytes.h"
#include "cvdrv/tests/stand_in_service.h"
#include "tests/support/driver_test_codes.h"
#include "platform/base/last_error.h"
#include "platform/devio/device_handle.h"
#include "platform/devio/wire_protocol.h"
#include "tests/support/build_paths.h"

namespace cvdrv {
namespace {

using namespace cvdrv::testing;
using cv::devio::DeviceHandle;

const std::string kTestHost = cv::testing::TestBinDir() + "/cvdrv_test_host";
const std::string kProductHost = cv::testing::DistDir() + "/cvdrv";
constexpr const char* kControlDevice = "\\\\.\\cvdrv";

using cvdrv::testing::RecordBytes;
using cvdrv::testing::Val;

class DriverHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the driver host runs as root; this test is not root";
        host_ = std::make_unique<DriverHostProcess>(kTestHost);
        ASSERT_TRUE(host_->ready()) << "the driver host did not start";
        client_ = DeviceHandle::Open(kControlDevice);
        ASSERT_TRUE(client_);
    }
    void TearDown() override {
        client_.reset();
        host_.reset();
    }

    TestKDiskResult MountImage(std::u16string_view name, const std::vector<uint8_t>& key) {
        const TestMountImage head{4242, static_cast<uint32_t>(key.size()), static_cast<uint32_t>(name.size()), 1};
        std::vector<uint8_t> input = RecordBytes(head);
        const auto* nameBytes = reinterpret_cast<const uint8_t*>(name.data());
        input.insert(input.end(), nameBytes, nameBytes + name.size() * 2);
        input.insert(input.end(), key.begin(), key.end());
        TestKDiskResult result{99, 0};
        uint32_t returned = 0;
        EXPECT_TRUE(client_->DeviceIoControl(kTestMountImage, input.data(), static_cast<uint32_t>(input.size()),
                                             &result, sizeof(result), &returned));
        EXPECT_EQ(returned, sizeof(result));
        return result;
    }

    // A service's handle whose calls' completions go to `port` with key 5.
    static std::unique_ptr<DeviceHandle> OpenService(cv::devio::CompletionPort& port) {
        auto service = DeviceHandle::Open(kControlDevice);
        if (service) service->AssociateCompletionPort(port, 5);
        return service;
    }

    // A read of 512 bytes by the client, tried again while it fails at once
    // (a started get-request may not have reached the driver yet); its data,
    // or nothing when it never succeeded.
    std::future<std::vector<uint8_t>> StartRead() {
        return std::async(std::launch::async, [this] {
            const TestTransfer head{7, 4096, 512};
            std::vector<uint8_t> data(512);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            do {
                uint32_t returned = 0;
                if (client_->DeviceIoControl(kTestRead, &head, sizeof(head), data.data(), 512, &returned) &&
                    returned == 512) {
                    return data;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } while (std::chrono::steady_clock::now() < deadline);
            return std::vector<uint8_t>();
        });
    }

    std::unique_ptr<DriverHostProcess> host_;
    std::unique_ptr<DeviceHandle> client_;
};

// The service's answer to a delivered read of 512 bytes: its call id, then
// the reply with 512 bytes of 0x5C.
std::vector<uint8_t> ReadAnswer(const std::vector<uint8_t>& delivered) {
    std::vector<uint8_t> answer(delivered.begin(), delivered.begin() + 4);
    const std::vector<uint8_t> head = RecordBytes(KDISK_READ_REPLY{0, 512, 0});
    answer.insert(answer.end(), head.begin(), head.end());
    answer.resize(answer.size() + 512, 0x5C);
    return answer;
}

TEST_F(DriverHostTest, OpensOnlyExistingDevicesAndRefusesUnknownCodes) {
    EXPECT_FALSE(DeviceHandle::Open("\\\\.\\nothing"));
    EXPECT_EQ(cv::GetLastError(), 2u);
    EXPECT_TRUE(DeviceHandle::Open("\\\\.\\CVDRV"));
    uint8_t out[8];
    uint32_t returned = 7;
    EXPECT_FALSE(client_->DeviceIoControl(0x80002A88, nullptr, 0, out, sizeof(out), &returned));
    EXPECT_EQ(cv::GetLastError(), 1u);  // STATUS_INVALID_DEVICE_REQUEST
    EXPECT_EQ(returned, 0u);
}

TEST_F(DriverHostTest, MountRequestTravelsToTheServiceAndBack) {
    std::vector<uint8_t> seen;
    std::optional<cv::devio::CallRequester> requester;
    const StandInService* self = nullptr;
    StandInService service([&](const std::vector<uint8_t>& request) {
        seen = request;
        requester = self->CurrentRequester();
        return RecordBytes(KDISK_MOUNT_REPLY{0, 0xABCDEF});
    });
    self = &service;
    ASSERT_TRUE(service.started());
    const std::vector<uint8_t> key(MAX_KEY_LEN, 0x33);
    const TestKDiskResult result = MountImage(u"/images/a.img", key);
    EXPECT_EQ(Val(result.status), KDISK_SUCCESS);
    EXPECT_EQ(Val(result.handle), 0xABCDEFu);
    ASSERT_EQ(seen.size(), sizeof(KDISK_MOUNT_IMAGE_REQUEST));
    KDISK_MOUNT_IMAGE_REQUEST sent;
    std::memcpy(&sent, seen.data(), sizeof(sent));
    EXPECT_EQ(std::u16string(sent.FileName), u"/images/a.img");
    EXPECT_EQ(Val(sent.ProcessId), 4242u);
    EXPECT_EQ(Val(sent.KeyLength), MAX_KEY_LEN);
    // Beside the record: the user whose connection sent the mount.
    ASSERT_TRUE(requester);
    EXPECT_EQ(requester->pid, uint32_t(::getpid()));
    EXPECT_EQ(requester->uid, 0u);
    EXPECT_EQ(requester->gid, uint32_t(::getgid()));

    EXPECT_EQ(Val(MountImage(u"/images/a.img", std::vector<uint8_t>(MAX_KEY_LEN + 1)).status), IMAGE_INVALID_PARAM);
    // The log of the host records what happened, never the key.
    host_->Stop();
    const std::string log = host_->LogText();
    EXPECT_NE(log.find("Driver DriverEntry was called (build on "), std::string::npos);
    EXPECT_NE(log.find("INVALID: nKeyLen(4097) > MAX_KEY_LEN(4096)\r\n"), std::string::npos);
}

TEST_F(DriverHostTest, ReadsAndChainedWritesAcrossProcesses) {
    std::vector<uint32_t> pieces;
    StandInService service([&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
        uint32_t type = 0;
        std::memcpy(&type, request.data(), 4);
        if (type == KDiskReadSectors) {
            std::vector<uint8_t> reply(512 + 523, 0);
            const KDISK_READ_REPLY head{0, 512, 511};
            std::memcpy(reply.data(), &head, sizeof(head));
            std::memset(reply.data() + 10 + 511, 0x5C, 512);
            return reply;
        }
        KDISK_WRITE_REQUEST write;
        std::memcpy(&write, request.data(), sizeof(write));
        pieces.push_back(write.Length);
        return RecordBytes(KDISK_WRITE_REPLY{0, write.Handle, write.ByteOffset, write.Length});
    });
    ASSERT_TRUE(service.started());

    const TestTransfer read{7, 4096, 512};
    std::vector<uint8_t> data(512);
    uint32_t returned = 0;
    ASSERT_TRUE(client_->DeviceIoControl(kTestRead, &read, sizeof(read), data.data(), 512, &returned));
    EXPECT_EQ(returned, 512u);
    EXPECT_EQ(data, std::vector<uint8_t>(512, 0x5C));

    const TestTransfer write{7, 0, 300000};
    std::vector<uint8_t> input = RecordBytes(write);
    input.resize(input.size() + 300000, 0x42);
    ASSERT_TRUE(
        client_->DeviceIoControl(kTestWrite, input.data(), static_cast<uint32_t>(input.size()), nullptr, 0, &returned));
    EXPECT_EQ(pieces, (std::vector<uint32_t>{131072, 131072, 37856}));
}

TEST_F(DriverHostTest, OverlappedGetRequestCompletesThroughItsEvent) {
    cv::kernel::Event event;
    cv::devio::Overlapped overlapped;
    overlapped.event = &event;
    std::vector<uint8_t> buffer(ICG_BUFFER_SIZE);
    uint32_t returned = 0;
    auto service = DeviceHandle::Open(kControlDevice);
    ASSERT_TRUE(service);
    EXPECT_FALSE(service->DeviceIoControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(),
                                          static_cast<uint32_t>(buffer.size()), &returned, &overlapped));
    ASSERT_EQ(cv::GetLastError(), 997u);
    EXPECT_FALSE(cv::devio::GetOverlappedResult(overlapped, &returned, false));
    EXPECT_EQ(cv::GetLastError(), 996u);

    // An unmount on another handle is delivered to the pending request.
    std::thread unmount([&] {
        const TestTransfer head{0x77, 0, 0};
        TestKDiskResult result{};
        uint32_t got = 0;
        client_->DeviceIoControl(kTestUnmount, &head, sizeof(head), &result, sizeof(result), &got);
        EXPECT_EQ(Val(result.status), 0u);
    });
    ASSERT_EQ(event.Wait(cv::kernel::Timeout::Milliseconds(10000)), cv::kernel::STATUS_SUCCESS);
    ASSERT_TRUE(cv::devio::GetOverlappedResult(overlapped, &returned, true));
    ASSERT_EQ(returned, 4u + sizeof(KDISK_HANDLE_REQUEST));
    KDISK_HANDLE_REQUEST request;
    std::memcpy(&request, buffer.data() + 4, sizeof(request));
    EXPECT_EQ(Val(request.Type), KDiskUnmount);
    EXPECT_EQ(Val(request.Handle), 0x77u);

    std::vector<uint8_t> reply(4 + 4, 0);
    std::memcpy(reply.data(), buffer.data(), 4);  // the call id
    cv::devio::Overlapped next;
    EXPECT_FALSE(service->DeviceIoControl(IOCTL_ICG_REPLY_AND_GET, reply.data(), 8, buffer.data(),
                                          static_cast<uint32_t>(buffer.size()), &returned, &next));
    EXPECT_EQ(cv::GetLastError(), 997u);
    unmount.join();
    service->Close();
    EXPECT_TRUE(next.completed);
    EXPECT_EQ(next.status, cv::kernel::STATUS_CANCELLED);
}

// The service re-arms and answers without waiting for the driver: a started
// call ends through the port however the driver ends it (delivered, refused
// at once, cancelled with the handle), and a posted answer completes the
// caller's read.
TEST_F(DriverHostTest, StartedAndPostedCallsEndWithoutAWait) {
    cv::devio::CompletionPort port;
    auto service = OpenService(port);
    ASSERT_TRUE(service);
    std::vector<uint8_t> buffer(ICG_BUFFER_SIZE);
    const auto capacity = static_cast<uint32_t>(buffer.size());
    uint32_t bytes = 0;
    uint64_t key = 0;
    cv::devio::Overlapped* done = nullptr;

    cv::devio::Overlapped refused;
    ASSERT_TRUE(service->StartControl(0x80002A88, nullptr, 0, nullptr, 0, refused));
    ASSERT_FALSE(port.GetQueuedCompletionStatus(10000, bytes, key, done));
    EXPECT_EQ(done, &refused);
    EXPECT_EQ(cv::GetLastError(), 1u);  // STATUS_INVALID_DEVICE_REQUEST

    cv::devio::Overlapped delivered;
    ASSERT_TRUE(service->StartControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(), capacity, delivered));
    auto read = StartRead();
    ASSERT_TRUE(port.GetQueuedCompletionStatus(10000, bytes, key, done));
    EXPECT_EQ(done, &delivered);
    EXPECT_EQ(key, 5u);
    ASSERT_EQ(bytes, 4u + sizeof(KDISK_READ_REQUEST));
    const std::vector<uint8_t> reply = ReadAnswer(buffer);
    ASSERT_TRUE(service->PostControl(IOCTL_ICG_ASYNC_REPLY, reply.data(), static_cast<uint32_t>(reply.size())));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read still waits";
    EXPECT_EQ(read.get(), std::vector<uint8_t>(512, 0x5C));

    cv::devio::Overlapped rearmed;
    ASSERT_TRUE(service->StartControl(IOCTL_ICG_REPLY_AND_GET, reply.data(), 4, buffer.data(), capacity, rearmed));
    service->Close();
    ASSERT_FALSE(port.GetQueuedCompletionStatus(10000, bytes, key, done));
    EXPECT_EQ(done, &rearmed);
    EXPECT_EQ(rearmed.status, cv::kernel::STATUS_CANCELLED);
    EXPECT_FALSE(port.GetQueuedCompletionStatus(0, bytes, key, done));
    EXPECT_EQ(done, nullptr) << "each call ends once";

    // A closed handle sends nothing and says so.
    cv::devio::Overlapped closed;
    EXPECT_FALSE(service->StartControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(), capacity, closed));
    EXPECT_EQ(cv::GetLastError(), 6u);
    EXPECT_FALSE(service->PostControl(IOCTL_ICG_ASYNC_REPLY, reply.data(), 4));
    EXPECT_EQ(cv::GetLastError(), 6u);
}

// The service's next get-request and its answer to a transfer in one frame:
// the host queues the one and delivers the other. An answer too long to share
// a frame goes in a frame of its own, and the connection stays.
TEST_F(DriverHostTest, AGetRequestAndAnAnswerTravelTogether) {
    // The service's side: its handle, one slot's buffer and what its port hears.
    struct {
        cv::devio::CompletionPort port;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(ICG_BUFFER_SIZE);
        uint32_t bytes = 0;
        uint64_t key = 0;
        cv::devio::Overlapped* done = nullptr;
        bool Next(uint32_t timeoutMs) { return port.GetQueuedCompletionStatus(timeoutMs, bytes, key, done); }
    } side;
    auto service = OpenService(side.port);
    ASSERT_TRUE(service);
    cv::devio::Overlapped slots[2];
    ASSERT_TRUE(
        service->StartControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, side.buffer.data(), ICG_BUFFER_SIZE, slots[0]));
    std::vector<uint8_t> longest(cv::devio::wire::kMaxInput, 0);
    for (size_t round = 0; round < 2; ++round) {
        cv::devio::Overlapped& held = slots[round % 2];
        cv::devio::Overlapped& next = slots[(round + 1) % 2];
        auto read = StartRead();
        ASSERT_TRUE(side.Next(10000)) << round;
        ASSERT_EQ(side.done, &held) << round;
        std::vector<uint8_t> answer = ReadAnswer(side.buffer);
        if (round == 1) {
            std::copy(answer.begin(), answer.end(), longest.begin());
            answer = longest;  // the reply's slack past its data is not read
        }
        const cv::devio::DeviceHandle::PostedCall posted{IOCTL_ICG_ASYNC_REPLY, answer.data(),
                                                         static_cast<uint32_t>(answer.size())};
        ASSERT_TRUE(service->StartAndPostControl(IOCTL_ICG_REPLY_AND_GET, answer.data(), 4, side.buffer.data(),
                                                 ICG_BUFFER_SIZE, next, posted))
            << round;
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read still waits";
        EXPECT_EQ(read.get(), std::vector<uint8_t>(512, 0x5C)) << round;
    }
    // The last get-request is still queued: it ends as the handle closes.
    service->Close();
    ASSERT_FALSE(side.Next(10000));
    EXPECT_EQ(side.done, &slots[0]);
    EXPECT_EQ(slots[0].status, cv::kernel::STATUS_CANCELLED);
    EXPECT_FALSE(side.Next(0));
    EXPECT_EQ(side.done, nullptr) << "each call ends once";
    EXPECT_TRUE(host_->Alive());
}

// A completion served on the thread that read it: that thread may wait for
// the driver's answer to another call meanwhile (another thread reads on),
// and a call the driver cancels as the handle closes is served as failed.
TEST_F(DriverHostTest, CompletionsAreServedWhereTheyAreRead) {
    cv::devio::CompletionPort port;
    auto service = OpenService(port);
    ASSERT_TRUE(service);
    std::vector<uint8_t> buffer(ICG_BUFFER_SIZE);
    std::atomic<int> servings{0};
    std::atomic<cv::kernel::NTSTATUS> lastEnd{0};
    std::promise<uint32_t> waitedFor;  // the error of a call made while serving
    service->ServeCompletionsOnReaders(
        [&](cv::devio::Overlapped& done) {
            lastEnd = done.status;
            if (servings++ != 0) return;
            EXPECT_EQ(done.bytesTransferred, 4u + sizeof(KDISK_READ_REQUEST));
            uint8_t out[8];
            uint32_t returned = 0;
            EXPECT_FALSE(service->DeviceIoControl(0x80002A88, nullptr, 0, out, sizeof(out), &returned));
            waitedFor.set_value(cv::GetLastError());
            const std::vector<uint8_t> answer = ReadAnswer(buffer);
            EXPECT_TRUE(service->PostControl(IOCTL_ICG_ASYNC_REPLY, answer.data(), uint32_t(answer.size())));
        },
        2);
    cv::devio::Overlapped delivered;
    const auto capacity = static_cast<uint32_t>(buffer.size());
    ASSERT_TRUE(service->StartControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(), capacity, delivered));
    auto read = StartRead();
    auto answered = waitedFor.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the serving thread hangs";
    EXPECT_EQ(answered.get(), 1u);  // STATUS_INVALID_DEVICE_REQUEST
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read still waits";
    EXPECT_EQ(read.get(), std::vector<uint8_t>(512, 0x5C));

    cv::devio::Overlapped rearmed;
    ASSERT_TRUE(service->StartControl(IOCTL_ICG_REPLY_AND_GET, buffer.data(), 4, buffer.data(), capacity, rearmed));
    service->Close();
    EXPECT_EQ(servings.load(), 2);
    EXPECT_EQ(lastEnd.load(), cv::kernel::STATUS_CANCELLED);
    EXPECT_TRUE(rearmed.completed);
    uint32_t bytes = 0;
    uint64_t key = 0;
    cv::devio::Overlapped* done = nullptr;
    EXPECT_FALSE(port.GetQueuedCompletionStatus(0, bytes, key, done));
    EXPECT_EQ(done, nullptr) << "served calls do not reach the port as well";
}

TEST_F(DriverHostTest, ServiceThatClosesItsHandleLeavesNoRequestBehind) {
    {
        StandInService service([](const std::vector<uint8_t>&) { return RecordBytes(KDISK_MOUNT_REPLY{0, 1}); });
        ASSERT_TRUE(service.started());
        EXPECT_EQ(Val(MountImage(u"/a", {1}).status), KDISK_SUCCESS);
    }
    // The service's pending requests were cancelled with its handle: the
    // driver has nothing to call and says so at once.
    EXPECT_EQ(Val(MountImage(u"/a", {1}).status), KDISK_CALL_FAILED);
}

// A service that holds a read and an unmount and then goes away (its handle
// closes, as when it is killed): both fail at once, nothing waits for an
// answer that cannot come.
TEST_F(DriverHostTest, AServiceThatGoesAwayFailsTheCallsItHeld) {
    auto service = DeviceHandle::Open(kControlDevice);
    ASSERT_TRUE(service);
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(ICG_BUFFER_SIZE), std::vector<uint8_t>(ICG_BUFFER_SIZE)};
    cv::kernel::Event delivered[2];
    cv::devio::Overlapped overlapped[2];
    for (int i = 0; i < 2; ++i) {
        overlapped[i].event = &delivered[i];
        uint32_t returned = 0;
        EXPECT_FALSE(service->DeviceIoControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffers[i].data(),
                                              static_cast<uint32_t>(buffers[i].size()), &returned, &overlapped[i]));
    }
    auto read = std::async(std::launch::async, [this] {
        const TestTransfer head{1, 0, 512};
        uint8_t data[512];
        uint32_t returned = 0;
        return client_->DeviceIoControl(kTestRead, &head, sizeof(head), data, sizeof(data), &returned)
                   ? 0u
                   : cv::GetLastError();
    });
    auto unmount = std::async(std::launch::async, [this] {
        const TestTransfer head{1, 0, 0};
        TestKDiskResult result{};
        uint32_t returned = 0;
        client_->DeviceIoControl(kTestUnmount, &head, sizeof(head), &result, sizeof(result), &returned);
        return Val(result.status);
    });
    for (auto& event : delivered) ASSERT_EQ(event.Wait(cv::kernel::Timeout::Milliseconds(10000)), 0);
    service->Close();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read still waits";
    EXPECT_EQ(read.get(), 31u);  // STATUS_UNSUCCESSFUL
    ASSERT_EQ(unmount.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the unmount still waits";
    EXPECT_EQ(unmount.get(), KDISK_CALL_FAILED);
}

TEST_F(DriverHostTest, OnlyTheLocalSystemAccountMayServeOrStop) {
    const int result = AsUser(kNobody, [] {
        auto handle = DeviceHandle::Open(kControlDevice);
        if (!handle) return 1;  // opening succeeds for anyone
        std::vector<uint8_t> buffer(64);
        uint32_t returned = 0;
        for (uint32_t code :
             {IOCTL_ICG_GET_REQUEST, IOCTL_ICG_REPLY_AND_GET, IOCTL_ICG_ASYNC_REPLY, IOCTL_ICG_CANCEL_ALL}) {
            const uint8_t input[4] = {1, 0, 0, 0};
            if (handle->DeviceIoControl(code, input, 4, buffer.data(), 64, &returned) || cv::GetLastError() != 5) {
                return 2;
            }
        }
        return cv::devio::StopDriverHost() == 5 ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(host_->Alive());
}

// The service's own ways of calling, a get-request started without waiting
// and an answer nobody waits for, are refused to a user as plain calls are,
// and leave the gateway as it was. (The user's part runs first: a child
// forked beside the serving threads could inherit their locks held.)
TEST_F(DriverHostTest, AUserCannotServeThroughTheServicesQuietCalls) {
    const int result = AsUser(kNobody, [] {
        auto handle = DeviceHandle::Open(kControlDevice);
        if (!handle) return 1;
        std::vector<uint8_t> buffer(ICG_BUFFER_SIZE);
        cv::devio::Overlapped get;
        if (!handle->StartControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(), ICG_BUFFER_SIZE, get)) return 2;
        uint32_t bytes = 0;
        if (cv::devio::GetOverlappedResult(get, &bytes, true) || cv::GetLastError() != 5) return 3;
        // Heard by nobody: whatever the driver made of them, nothing may change.
        const uint8_t reply[4] = {1, 0, 0, 0};
        if (!handle->PostControl(IOCTL_ICG_CANCEL_ALL, nullptr, 0)) return 4;
        if (!handle->PostControl(IOCTL_ICG_ASYNC_REPLY, reply, sizeof(reply))) return 5;
        // Nor when they come in one frame with a get-request: each call is checked.
        cv::devio::Overlapped together;
        const cv::devio::DeviceHandle::PostedCall posted{IOCTL_ICG_ASYNC_REPLY, reply, sizeof(reply)};
        if (!handle->StartAndPostControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(), ICG_BUFFER_SIZE, together,
                                         posted)) {
            return 6;
        }
        if (cv::devio::GetOverlappedResult(together, &bytes, true) || cv::GetLastError() != 5) return 7;
        return 0;
    });
    EXPECT_EQ(result, 0);
    StandInService service([](const std::vector<uint8_t>&) { return RecordBytes(KDISK_MOUNT_REPLY{0, 6}); }, 2);
    ASSERT_TRUE(service.started());
    EXPECT_EQ(Val(MountImage(u"/u", {1}).status), KDISK_SUCCESS);
}

// A fresh connection to the driver host, speaking no protocol yet; -1 when
// it cannot connect.
int ConnectRaw() {
    const std::string path = cv::devio::wire::HostSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes raw bytes to a fresh connection, then hangs up.
void SendRaw(const std::vector<uint8_t>& bytes) {
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::usleep(20000);
    ::close(fd);
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame(4 + body.size());
    const uint32_t length = static_cast<uint32_t>(body.size());
    std::memcpy(frame.data(), &length, 4);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return frame;
}

TEST_F(DriverHostTest, BadClientsNeverTakeTheHostDown) {
    const std::string name = kControlDevice;
    std::vector<uint8_t> open = {1, static_cast<uint8_t>(name.size()), 0, 0, 0};
    open.insert(open.end(), name.begin(), name.end());
    cv::devio::wire::ControlHeader lying{2, 1, IOCTL_ICG_GET_REQUEST, 1, 1u << 30, 500};
    std::vector<uint8_t> lyingBody(sizeof(lying));
    std::memcpy(lyingBody.data(), &lying, sizeof(lying));
    cv::devio::wire::ControlHeader pending{2, 1, IOCTL_ICG_GET_REQUEST, 1, ICG_BUFFER_SIZE, 0};
    std::vector<uint8_t> pendingBody(sizeof(pending));
    std::memcpy(pendingBody.data(), &pending, sizeof(pending));

    const std::vector<std::vector<uint8_t>> attempts = {
        {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},  // a frame past every bound
        Frame({9, 9, 9}),                   // unknown kind
        Frame({1, 0xFF, 0xFF, 0, 0}),       // open with a lying name length
        [&] {
            auto f = Frame(open);
            auto g = Frame(lyingBody);
            f.insert(f.end(), g.begin(), g.end());
            return f;
        }(),
        [&] {
            auto f = Frame(open);
            auto g = Frame(pendingBody);
            f.insert(f.end(), g.begin(), g.end());
            return f;
        }(),
        [&] {
            auto f = Frame(open);
            f.resize(f.size() - 3);
            return f;
        }(),  // cut off mid-frame
    };
    for (const auto& attempt : attempts) {
        SendRaw(attempt);
    }
    ASSERT_TRUE(host_->Alive());
    // Still serving, and the request of the client that hung up is gone.
    StandInService service([](const std::vector<uint8_t>&) { return RecordBytes(KDISK_MOUNT_REPLY{0, 5}); }, 1);
    ASSERT_TRUE(service.started());
    EXPECT_EQ(Val(MountImage(u"/x", {1}).status), KDISK_SUCCESS);
}

// A call sent as one that nobody waits for gets no frame back, not even a
// refusal; one whose caller counts it queued gets no Pending note, only its
// completion (here, its cancellation as the client hangs up).
TEST_F(DriverHostTest, CallsHearOnlyWhatTheirCallerAskedFor) {
    namespace wire = cv::devio::wire;
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    const std::string name = kControlDevice;
    const wire::OpenHeader open{uint8_t(wire::Kind::Open), uint32_t(name.size())};
    ASSERT_TRUE(
        wire::WriteFrame(fd, wire::BytesOf(open), {reinterpret_cast<const uint8_t*>(name.data()), name.size()}));
    std::vector<uint8_t> body;
    ASSERT_TRUE(wire::ReadFrame(fd, body));
    ASSERT_EQ(body[0], uint8_t(wire::Kind::Opened));
    const auto call = [fd](wire::Kind kind, uint64_t tag, uint32_t code, uint32_t outputCapacity) {
        const wire::ControlHeader head{uint8_t(kind), tag, code, 1, outputCapacity, 0};
        return wire::WriteFrame(fd, wire::BytesOf(head));
    };
    constexpr uint32_t kUnknownCode = 0x80002A88;  // refused at once
    ASSERT_TRUE(call(wire::Kind::ControlNoAnswer, 1, kUnknownCode, 0));
    ASSERT_TRUE(call(wire::Kind::ControlNoPending, 2, IOCTL_ICG_GET_REQUEST, ICG_BUFFER_SIZE));
    ASSERT_TRUE(call(wire::Kind::Control, 3, IOCTL_ICG_GET_REQUEST, ICG_BUFFER_SIZE));
    ASSERT_TRUE(call(wire::Kind::Control, 4, kUnknownCode, 0));
    std::vector<std::pair<uint8_t, uint64_t>> heard;  // kind, tag
    ::shutdown(fd, SHUT_WR);
    while (wire::ReadFrame(fd, body)) {
        uint64_t tag = 0;
        std::memcpy(&tag, body.data() + 1, sizeof(tag));
        heard.emplace_back(body[0], tag);
    }
    ::close(fd);
    const uint8_t pending = uint8_t(wire::Kind::Pending), completed = uint8_t(wire::Kind::Completed);
    // Calls are dispatched side by side, so only what came matters: the
    // plain get-request's note, the refused plain call's answer, and both
    // get-requests' ends as the handle closed.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::pair<uint8_t, uint64_t>>{
                         {pending, 3}, {completed, 2}, {completed, 3}, {completed, 4}}));
}

TEST_F(DriverHostTest, OneHandleHoldsABoundedNumberOfCalls) {
    auto service = DeviceHandle::Open(kControlDevice);
    ASSERT_TRUE(service);
    std::vector<std::unique_ptr<cv::devio::Overlapped>> calls;
    std::vector<uint8_t> buffer(64);  // never written: no call is answered
    int pending = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        calls.push_back(std::make_unique<cv::devio::Overlapped>());
        uint32_t returned = 0;
        EXPECT_FALSE(service->DeviceIoControl(IOCTL_ICG_GET_REQUEST, nullptr, 0, buffer.data(), 64, &returned,
                                              calls.back().get()));
        const uint32_t error = cv::GetLastError();
        pending += error == 997;
        refused += error == 1450;  // STATUS_INSUFFICIENT_RESOURCES
    }
    EXPECT_EQ(pending, 256);
    EXPECT_EQ(refused, 44);
    service->Close();
    EXPECT_TRUE(host_->Alive());
}

// A user holds a bounded number of connections; one that sends nothing is
// closed after a while; root always gets through.
TEST_F(DriverHostTest, AUsersConnectionsAreBoundedAndSilentOnesClosed) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::thread user([&] {
        const int opened = AsUser(kNobody, [&] {
            std::vector<std::unique_ptr<DeviceHandle>> handles;
            int open = 0;
            for (int i = 0; i < 24; ++i) {
                handles.push_back(DeviceHandle::Open(kControlDevice));
                open += handles.back() != nullptr;
            }
            const char note = char(open);
            if (::write(ready[1], &note, 1) != 1) return 98;
            char go = 0;
            return ::read(gate[0], &go, 1) == 1 ? 0 : 97;  // holds them until the parent is done
        });
        EXPECT_EQ(opened, 0);
    });
    char open = 0;
    ASSERT_EQ(::read(ready[0], &open, 1), 1);
    EXPECT_EQ(open, 16);
    // Root's handle and call go through while the user holds all theirs.
    auto root = DeviceHandle::Open(kControlDevice);
    ASSERT_TRUE(root);
    uint32_t returned = 0;
    EXPECT_FALSE(root->DeviceIoControl(0x80002A88, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(cv::GetLastError(), 1u) << "answered by the driver";
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    user.join();
    for (int fd : {gate[0], gate[1], ready[0], ready[1]}) ::close(fd);

    // Silent connections hold their place only until the first frame is due.
    const int silent = AsUser(kNobody, [] {
        const std::string path = cv::devio::wire::HostSocketPath().string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        std::vector<int> sockets;
        // Places freed by the user's last connections are given back as
        // the host finishes with them: up to a bound, a silent one is taken.
        for (int i = 0; i < 200 && sockets.size() < 16; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
            char byte;
            const timeval shortWait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof(shortWait));
            if (::recv(fd, &byte, 1, 0) == 0) {
                ::close(fd);  // refused at once: a place is still held
            } else {
                sockets.push_back(fd);
            }
        }
        if (sockets.size() != 16) return 2;
        if (DeviceHandle::Open(kControlDevice)) return 3;  // all of the user's places are taken
        // The host hangs up on each within the bound.
        for (int fd : sockets) {
            const timeval bound{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
            char byte;
            if (::recv(fd, &byte, 1, 0) != 0) return 4;
            ::close(fd);
        }
        for (int i = 0; i < 200; ++i) {
            if (DeviceHandle::Open(kControlDevice)) return 0;
            ::usleep(50000);
        }
        return 5;
    });
    EXPECT_EQ(silent, 0);
}

// No control code a user may send needs more than 64 KiB either way: a
// longer frame ends the connection, a larger output is offered as 64 KiB.
TEST_F(DriverHostTest, AUsersFramesAndOutputsAreBounded) {
    StandInService service([](const std::vector<uint8_t>& request) {
        KDISK_READ_REQUEST read;
        std::memcpy(&read, request.data(), sizeof(read));
        std::vector<uint8_t> reply = RecordBytes(KDISK_READ_REPLY{0, read.Length, 0});
        reply.resize(reply.size() + read.Length + 513, 0x61);
        return reply;
    });
    ASSERT_TRUE(service.started());
    const auto read = [](DeviceHandle& handle, uint32_t length) {
        const TestTransfer head{1, 0, length};
        std::vector<uint8_t> data(length);
        uint32_t returned = 0;
        return handle.DeviceIoControl(kTestRead, &head, sizeof(head), data.data(), length, &returned)
                   ? 0u
                   : cv::GetLastError();
    };
    const auto call = [](DeviceHandle& handle, uint32_t inputLength) {
        std::vector<uint8_t> input(inputLength, 7);
        uint32_t returned = 0;
        return handle.DeviceIoControl(0x80002A88, input.data(), inputLength, nullptr, 0, &returned)
                   ? 0u
                   : cv::GetLastError();
    };
    const int user = AsUser(kNobody, [&] {
        auto handle = DeviceHandle::Open(kControlDevice);
        if (!handle || read(*handle, 4096) != 0) return 1;
        if (read(*handle, 100 * 1024) != 87) return 2;      // the driver saw 64 KiB of output
        if (call(*handle, 64 * 1024) != 1) return 3;        // answered: an unknown code
        if (call(*handle, 64 * 1024 + 1) != 995) return 4;  // the host hung up
        return DeviceHandle::Open(kControlDevice) ? 0 : 5;
    });
    EXPECT_EQ(user, 0);
    EXPECT_EQ(read(*client_, 100 * 1024), 0u);
    EXPECT_EQ(call(*client_, 1u << 20), 1u);
}

TEST_F(DriverHostTest, StopRequestUnloadsAndEnds) {
    EXPECT_TRUE(client_->IsConnected());
    EXPECT_EQ(cv::devio::StopDriverHost(), 0u);
    EXPECT_EQ(host_->WaitExit(), 0);
    EXPECT_NE(host_->LogText().find("Unload Driver called\r\n"), std::string::npos);
    uint32_t returned = 0;
    EXPECT_FALSE(client_->DeviceIoControl(IOCTL_ICG_CANCEL_ALL, nullptr, 0, nullptr, 0, &returned));
    EXPECT_FALSE(client_->IsConnected());
}

TEST(DriverHostProduct, RunsOncePerStateRootAndStopsOnSigterm) {
    if (::geteuid() != 0) GTEST_SKIP() << "the driver host runs as root; this test is not root";
    DriverHostProcess host(kProductHost);
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.RunSecondInstance(kProductHost), 1);
    EXPECT_TRUE(host.Alive());
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(host.root() / "run/cryvane/cvdrv.sock"));
}

}  // namespace
}  // namespace cvdrv

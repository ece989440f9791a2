/*
 * Tests KDisk's requests to the service through the gateway. Serve starts a responder thread that
 * plays the service: it answers each delivered call with a reply chosen by the test and records
 * the call, so the test can check both the record KDisk built and how KDisk judged the reply.
 * Mount, unmount and query calls wait for their reply. Reads, writes and backups return at once
 * and later complete a Request. SetUp initializes the gateway before KDisk, and TearDown stops the
 * responder before terminating either.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/tests/in_process_service.h"
#include "cvdrv/tests/record_bytes.h"
#include "cvdrv/tests/transfer_replies.h"

namespace cvdrv {
namespace {

using namespace cv::kernel;
using testing::DeliveredCall;

using cvdrv::testing::As;
using cvdrv::testing::EchoWrite;
using cvdrv::testing::ReadReply;
using cvdrv::testing::RecordBytes;
using cvdrv::testing::Val;

// The call type is read from the front of the request record.
uint32_t TypeOf(const DeliveredCall& call) { return As<uint32_t>(call.request); }

// The user a mount is for, as a connection to the driver host reports them.
Requester AUser() {
    // The values later expected on the delivered call's onBehalfOf: uid 1234, gid 100 and groups
    // {27, 44}.
    Requester user;
    user.pid = 4321;
    user.uid = 1234;
    user.gid = 100;
    user.groups = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{27, 44});
    user.mode = RequestorMode::User;
    return user;
}

// A service that answers each delivered call with what `answer` returns:
// synchronous types through REPLY_AND_GET, the others through ASYNC_REPLY.
class KDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ICGInitialize(gateway_);
        KDisk_Initialize(gateway_);
    }
    void TearDown() override {
        Stop();
        ICGTerminate(gateway_);
        KDisk_Terminate();
    }
    // Answers until Stop and every call delivered by then: a loaded machine
    // may leave any gap between two calls of a test.
    void Serve(const std::function<std::vector<uint8_t>(const DeliveredCall&)>& answer) {
        // Eight requests are armed up front, so a burst of calls need not wait for the responder
        // to arm more.
        service_.Arm(8);
        stopping_ = false;
        // answer is captured by value, so the thread keeps its own copy after Serve returns.
        responder_ = std::thread([this, answer] {
            for (;;) {
                auto call = service_.NextCall(50);
                if (!call) {
                    // The loop ends only when a 50 ms wait finds nothing and Stop has been asked
                    // for, so every call already delivered is answered first.
                    if (stopping_) return;
                    continue;
                }
                // A delivered call with no bytes after its id ends the responder.
                if (call->request.empty()) return;
                // calls_ is written only by this thread, and tests read it after Stop has joined
                // the thread.
                calls_.push_back(*call);
                const std::vector<uint8_t> reply = answer(*call);
                // Types up to KDiskQueryInfo wait for their reply, so they get REPLY_AND_GET,
                // which also re-arms. The others get ASYNC_REPLY, which has no output buffer, so
                // one request is armed in its place.
                if (TypeOf(*call) <= KDiskQueryInfo) {
                    service_.ReplyAndGet(call->id, reply);
                } else {
                    service_.AsyncReply(call->id, reply);
                    service_.Arm(1);
                }
            }
        });
    }
    void Stop() {
        stopping_ = true;
        // The join makes calls_ complete and safe to read once Stop returns.
        if (responder_.joinable()) responder_.join();
    }
    std::shared_ptr<Request> DiskRequest(MajorFunction major, uint64_t offset, uint32_t length, Event& done) {
        auto request = Request::Transfer(major, offset, length, Requester{});
        // done is captured by reference, so the Event must outlive the request's completion. Each
        // completion is counted.
        request->SetCompletionRoutine([&done, this](Request&) {
            ++completions_;
            done.Set();
        });
        return request;
    }

    IcgGateway gateway_;
    testing::InProcessService service_{gateway_};
    std::thread responder_;
    std::atomic<bool> stopping_{false};
    std::vector<DeliveredCall> calls_;
    std::atomic<int> completions_{0};
};

TEST_F(KDiskTest, MountImageSendsTheWholeRecordAndReturnsTheHandle) {
    Serve([](const DeliveredCall&) { return RecordBytes(KDISK_MOUNT_REPLY{0, 0x1122334455667788}); });
    // A key of MAX_KEY_LEN bytes and a 2047-character name are the longest accepted; the next test
    // shows that 2048 characters are refused.
    const std::vector<uint8_t> key(MAX_KEY_LEN, 0x5A);
    const std::u16string name(2047, u'n');
    uint64_t handle = 0;
    EXPECT_EQ(KDisk_MountImage(name, 4321, key.data(), MAX_KEY_LEN, true, handle, AUser()), KDISK_SUCCESS);
    EXPECT_EQ(handle, 0x1122334455667788u);
    Stop();
    ASSERT_EQ(calls_.size(), 1u);
    // The record is sent whole, at the struct's full size, even though the name and key fields are
    // filled.
    ASSERT_EQ(calls_[0].request.size(), sizeof(KDISK_MOUNT_IMAGE_REQUEST));
    // The requester travels beside the record, which stays as it is.
    ASSERT_TRUE(calls_[0].onBehalfOf);
    EXPECT_EQ(calls_[0].onBehalfOf->uid, 1234u);
    EXPECT_EQ(calls_[0].onBehalfOf->gid, 100u);
    EXPECT_EQ(*calls_[0].onBehalfOf->groups, (std::vector<uint32_t>{27, 44}));
    const auto sent = As<KDISK_MOUNT_IMAGE_REQUEST>(calls_[0].request);
    EXPECT_EQ(Val(sent.Type), KDiskMountImage);
    EXPECT_EQ(std::u16string(sent.FileName), name);
    EXPECT_EQ(Val(sent.ProcessId), 4321u);
    EXPECT_EQ(Val(sent.KeyLength), MAX_KEY_LEN);
    EXPECT_EQ(std::vector<uint8_t>(sent.Key, sent.Key + MAX_KEY_LEN), key);
    // read-only true arrives as ReadOnly 1.
    EXPECT_EQ(Val(sent.ReadOnly), 1);
}

TEST_F(KDiskTest, OverlongKeysAndNamesAreRefusedWithoutACall) {
    Serve([](const DeliveredCall&) { return RecordBytes(KDISK_MOUNT_REPLY{0, 1}); });
    const std::vector<uint8_t> key(MAX_KEY_LEN + 1, 1);
    uint64_t handle = 0;
    const uint8_t guid[16] = {};
    const Requester user = AUser();
    // Each of these is refused before any call is made: a key one byte past MAX_KEY_LEN,
    // 2048-character names, and a length of 4097 for the IV or for the master key.
    EXPECT_EQ(KDisk_MountImage(u"/img", 1, key.data(), MAX_KEY_LEN + 1, false, handle, user), IMAGE_INVALID_PARAM);
    EXPECT_EQ(KDisk_MountImage(std::u16string(2048, u'n'), 1, key.data(), 16, false, handle, user),
              IMAGE_INVALID_PARAM);
    EXPECT_EQ(KDisk_MountPartition(std::u16string(2048, u'v'), guid, guid, key.data(), 64, key.data(), 256, 512, false,
                                   handle, user),
              IMAGE_INVALID_PARAM);
    EXPECT_EQ(KDisk_MountPartition(u"/dev/x", guid, guid, key.data(), 4097, key.data(), 256, 512, false, handle, user),
              IMAGE_INVALID_PARAM);
    EXPECT_EQ(KDisk_MountPartition(u"/dev/x", guid, guid, key.data(), 64, key.data(), 4097, 512, false, handle, user),
              IMAGE_INVALID_PARAM);
    Event done;
    auto request = Request::Plain(MajorFunction::DeviceControl, Requester{});
    EXPECT_EQ(KDisk_BackupImageAsync(std::u16string(2048, u'i'), u"/b", *request), IMAGE_INVALID_PARAM);
    EXPECT_EQ(KDisk_BackupImageAsync(u"/i", std::u16string(2048, u'b'), *request), IMAGE_INVALID_PARAM);
    Stop();
    // The responder was serving, so an empty calls_ proves that no refused request reached the
    // service.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(KDiskTest, MountPartitionRecord) {
    Serve([](const DeliveredCall&) { return RecordBytes(KDISK_MOUNT_REPLY{0, 77}); });
    uint8_t hash[16], data[16];
    std::memset(hash, 0xA1, 16);
    std::memset(data, 0xB2, 16);
    const std::vector<uint8_t> iv(64, 3), master(256, 4);
    uint64_t handle = 0;
    // IV length 64, master key length 256 and 4096 bytes per sector, read-only, all checked field
    // by field below.
    EXPECT_EQ(
        KDisk_MountPartition(u"/dev/sdz1", hash, data, iv.data(), 64, master.data(), 256, 4096, true, handle, AUser()),
        KDISK_SUCCESS);
    EXPECT_EQ(handle, 77u);
    Stop();
    ASSERT_EQ(calls_.size(), 1u);
    ASSERT_TRUE(calls_[0].onBehalfOf);
    EXPECT_EQ(calls_[0].onBehalfOf->uid, 1234u);
    ASSERT_EQ(calls_[0].request.size(), sizeof(KDISK_MOUNT_PARTITION_REQUEST));
    const auto sent = As<KDISK_MOUNT_PARTITION_REQUEST>(calls_[0].request);
    EXPECT_EQ(std::u16string(sent.VolumeName), u"/dev/sdz1");
    EXPECT_EQ(sent.HashAlgorithm[15], 0xA1);
    EXPECT_EQ(sent.DataAlgorithm[0], 0xB2);
    EXPECT_EQ(Val(sent.IvLength), 64u);
    EXPECT_EQ(sent.Iv[63], 3);
    EXPECT_EQ(Val(sent.MasterKeyLength), 256u);
    EXPECT_EQ(sent.MasterKey[255], 4);
    EXPECT_EQ(Val(sent.BytesPerSector), 4096u);
    EXPECT_EQ(Val(sent.ReadOnly), 1u);
}

TEST_F(KDiskTest, RepliesMustHaveTheirTypesExactLength) {
    struct Case {
        std::vector<uint8_t> reply;
        KDISK_STATUS expected;
    };
    // Unmount replies are 4 bytes: the service's status word.
    const Case cases[] = {
        {{0, 0, 0, 0}, KDISK_SUCCESS},          {{3, 0, 0, 0}, 3},         {{0, 0, 0}, IMAGE_INVALID_PARAM},
        {{0, 0, 0, 0, 0}, IMAGE_INVALID_PARAM}, {{}, IMAGE_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        Serve([&](const DeliveredCall&) { return c.reply; });
        // Only a 4-byte reply is accepted. Its status word is passed through, so {3,0,0,0} gives
        // 3; 3 bytes, 5 bytes or none give IMAGE_INVALID_PARAM.
        EXPECT_EQ(KDisk_Unmount(5), c.expected) << c.reply.size();
        Stop();
        EXPECT_EQ(Val(As<KDISK_HANDLE_REQUEST>(calls_.back().request).Handle), 5u);
        // Clears the requests left armed by this case's Serve, so they do not pile up across
        // cases.
        service_.CancelArmed();
    }
}

TEST_F(KDiskTest, QueryInfoValidatesTheReply) {
    KDISK_QUERY_REPLY good{};
    good.Info.VolumeSize = 1 << 20;
    good.Info.HeaderLength = 512;
    good.Info.Header[511] = 0xEE;
    KDISK_QUERY_REPLY lying = good;
    // 5000 passes the size check but claims more header than the reply's block holds.
    lying.Info.HeaderLength = 5000;  // more than the header block holds
    struct Case {
        std::vector<uint8_t> reply;
        KDISK_STATUS expected;
    };
    std::vector<uint8_t> shortReply = RecordBytes(good);
    // One byte short of a whole query reply.
    shortReply.pop_back();
    const Case cases[] = {
        {RecordBytes(good), KDISK_SUCCESS},
        {shortReply, IMAGE_INVALID_PARAM},  // 1,091 bytes
        {RecordBytes(lying), IMAGE_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        Serve([&](const DeliveredCall&) { return c.reply; });
        KDISK_DISK_INFO info{};
        EXPECT_EQ(KDisk_QueryInfo(9, info), c.expected);
        if (c.expected == KDISK_SUCCESS) {
            EXPECT_EQ(info.VolumeSize, 1u << 20);
            EXPECT_EQ(info.Header[511], 0xEE);
        }
        Stop();
        service_.CancelArmed();
    }
}

TEST_F(KDiskTest, NoServiceMeansTheCallFailed) {
    uint64_t handle = 0;
    const uint8_t key[4] = {};
    // With nothing armed, a synchronous mount fails as KDISK_CALL_FAILED.
    EXPECT_EQ(KDisk_MountImage(u"/img", 1, key, 4, false, handle, AUser()), KDISK_CALL_FAILED);
    Event done;
    auto read = DiskRequest(MajorFunction::Read, 0, 512, done);
    // An asynchronous read gets KDISK_NO_SERVICE_REQUEST instead and is left uncompleted.
    EXPECT_EQ(KDisk_ReadSectorsAsync(1, 0, 512, *read), KDISK_NO_SERVICE_REQUEST);
    EXPECT_FALSE(read->IsCompleted());  // the caller completes it
}

TEST_F(KDiskTest, ReadRepliesAreCheckedBeforeTheirDataIsCopied) {
    struct Case {
        std::vector<uint8_t> reply;
        NTSTATUS status;
        uint64_t information;
    };
    const Case cases[] = {
        {ReadReply(0, 512, 511, 1035, 0x77), STATUS_SUCCESS, 512},
        {ReadReply(0, 512, 0, 523 + 512, 0x77), STATUS_SUCCESS, 512},
        {ReadReply(0, 512, 511, 1032, 0x77), STATUS_INVALID_PARAMETER, 0},  // data past the reply
        {ReadReply(0, 1024, 0, 1547, 0x77), STATUS_INVALID_PARAMETER, 0},   // more than was asked
        {ReadReply(9, 0, 0, 12, 0), STATUS_UNSUCCESSFUL, 0},
        {ReadReply(0, 0, 0, 11, 0), STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        Serve([&](const DeliveredCall&) { return c.reply; });
        Event done;
        auto read = DiskRequest(MajorFunction::Read, 4096, 512, done);
        // Every case reads 512 bytes at offset 4096 on handle 3. Whatever the reply, the request
        // is completed, so the wait always ends.
        ASSERT_EQ(KDisk_ReadSectorsAsync(3, 4096, 512, *read), KDISK_SUCCESS);
        ASSERT_EQ(done.Wait(Timeout::Milliseconds(5000)), STATUS_SUCCESS);
        EXPECT_EQ(read->status(), c.status) << c.reply.size();
        EXPECT_EQ(read->information(), c.information);
        if (c.status == STATUS_SUCCESS) {
            // Only an accepted reply fills the mapped buffer; both ends are checked for the 0x77
            // fill.
            EXPECT_EQ(read->MappedBuffer()[0], 0x77);
            EXPECT_EQ(read->MappedBuffer()[511], 0x77);
        }
        Stop();
        const auto sent = As<KDISK_READ_REQUEST>(calls_.back().request);
        EXPECT_EQ(Val(sent.Type), KDiskReadSectors);
        EXPECT_EQ(Val(sent.Handle), 3u);
        EXPECT_EQ(Val(sent.ByteOffset), 4096u);
        EXPECT_EQ(Val(sent.Length), 512u);
        service_.CancelArmed();
    }
}

TEST_F(KDiskTest, ZeroLengthTransfersCompleteAtOnce) {
    Event done;
    auto read = DiskRequest(MajorFunction::Read, 0, 0, done);
    // No Serve and nothing armed: zero-length transfers succeed and complete synchronously without
    // a call, so both completions are counted at once.
    EXPECT_EQ(KDisk_ReadSectorsAsync(1, 0, 0, *read), KDISK_SUCCESS);
    auto write = DiskRequest(MajorFunction::Write, 0, 0, done);
    EXPECT_EQ(KDisk_WriteSectorsAsync(1, nullptr, 0, 0, *write), KDISK_SUCCESS);
    EXPECT_EQ(read->status(), STATUS_SUCCESS);
    EXPECT_EQ(write->status(), STATUS_SUCCESS);
    EXPECT_EQ(completions_.load(), 2);
}

TEST_F(KDiskTest, LongWriteGoesAsAChainOfPieces) {
    std::vector<uint8_t> written;
    Serve([&](const DeliveredCall& call) {
        written.insert(written.end(), call.request.begin() + sizeof(KDISK_WRITE_REQUEST), call.request.end());
        return EchoWrite(call);
    });
    Event done;
    // 300000 bytes at offset 1 MiB.
    auto write = DiskRequest(MajorFunction::Write, 1 << 20, 300000, done);
    // Fills the buffer with the byte pattern i * 7 mod 256, so that the order of the pieces shows
    // in the comparison below.
    for (uint32_t i = 0; i < 300000; ++i) write->MappedBuffer()[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(KDisk_WriteSectorsAsync(11, write->MappedBuffer(), 1 << 20, 300000, *write), KDISK_SUCCESS);
    ASSERT_EQ(done.Wait(Timeout::Milliseconds(10000)), STATUS_SUCCESS);
    EXPECT_EQ(write->status(), STATUS_SUCCESS);
    EXPECT_EQ(write->information(), 300000u);
    Stop();
    // 300000 = 131072 + 131072 + 37856, giving three pieces at offsets 1048576, 1179648 and
    // 1310720.
    ASSERT_EQ(calls_.size(), 3u);
    const uint32_t pieces[] = {131072, 131072, 37856};
    uint64_t offset = 1 << 20;
    for (size_t i = 0; i < 3; ++i) {
        const auto sent = As<KDISK_WRITE_REQUEST>(calls_[i].request);
        EXPECT_EQ(Val(sent.Handle), 11u);
        EXPECT_EQ(Val(sent.ByteOffset), offset);
        EXPECT_EQ(Val(sent.Length), pieces[i]);
        // Each call is the 26 bytes skipped above as the write record, followed by its piece.
        EXPECT_EQ(calls_[i].request.size(), 26u + pieces[i]);
        offset += pieces[i];
    }
    EXPECT_EQ(written, std::vector<uint8_t>(write->MappedBuffer(), write->MappedBuffer() + 300000));
    // The whole chain completes the original request exactly once.
    EXPECT_EQ(completions_.load(), 1);
}

TEST_F(KDiskTest, WriteConfirmationsThatLieAreRefused) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(const DeliveredCall&)> answer;
        NTSTATUS status;
    };
    // Builds an answer that echoes the write and then alters one field of the echoed reply.
    auto edit = [](auto change) {
        return [change](const DeliveredCall& call) {
            auto reply = As<KDISK_WRITE_REPLY>(EchoWrite(call));
            change(reply);
            return RecordBytes(reply);
        };
    };
    const Case cases[] = {
        {"echo", EchoWrite, STATUS_SUCCESS},
        {"failed", edit([](KDISK_WRITE_REPLY& r) { r.Status = 9; }), STATUS_UNSUCCESSFUL},
        {"not mounted", edit([](KDISK_WRITE_REPLY& r) { r.Status = 87; }), STATUS_UNSUCCESSFUL},
        {"disk full", edit([](KDISK_WRITE_REPLY& r) { r.Status = 112; }), STATUS_DISK_FULL},
        {"short",
         [](const DeliveredCall& c) {
             auto b = EchoWrite(c);
             b.pop_back();
             return b;
         },
         STATUS_INVALID_PARAMETER},
        {"no progress", edit([](KDISK_WRITE_REPLY& r) { r.Length = 0; }), STATUS_INVALID_PARAMETER},
        {"other offset", edit([](KDISK_WRITE_REPLY& r) { r.ByteOffset += 512; }), STATUS_INVALID_PARAMETER},
        {"too much", edit([](KDISK_WRITE_REPLY& r) { r.Length += 1; }), STATUS_INVALID_PARAMETER},
        {"wrapping", edit([](KDISK_WRITE_REPLY& r) { r.ByteOffset = ~0ull - 10; }), STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        Serve(c.answer);
        Event done;
        auto write = DiskRequest(MajorFunction::Write, 0, 1024, done);
        // A 1024-byte write at offset 0 on handle 1. Each case's status comes from how KDisk
        // judged the altered confirmation.
        ASSERT_EQ(KDisk_WriteSectorsAsync(1, write->MappedBuffer(), 0, 1024, *write), KDISK_SUCCESS);
        ASSERT_EQ(done.Wait(Timeout::Milliseconds(5000)), STATUS_SUCCESS);
        EXPECT_EQ(write->status(), c.status) << c.what;
        Stop();
        service_.CancelArmed();
    }
}

TEST_F(KDiskTest, AbandonedTransfersFail) {
    // Four requests are armed but no responder runs, so both transfers are still outstanding when
    // every call is cancelled.
    service_.Arm(4);
    Event readDone, writeDone;
    auto read = DiskRequest(MajorFunction::Read, 0, 512, readDone);
    auto write = DiskRequest(MajorFunction::Write, 0, 512, writeDone);
    ASSERT_EQ(KDisk_ReadSectorsAsync(1, 0, 512, *read), KDISK_SUCCESS);
    ASSERT_EQ(KDisk_WriteSectorsAsync(1, write->MappedBuffer(), 0, 512, *write), KDISK_SUCCESS);
    EXPECT_EQ(service_.Send(IOCTL_ICG_CANCEL_ALL, {}, 0), STATUS_SUCCESS);
    // A cancelled transfer completes with STATUS_UNSUCCESSFUL.
    EXPECT_EQ(read->status(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(write->status(), STATUS_UNSUCCESSFUL);
}

// The control request succeeds only when the service reports the copy made.
TEST_F(KDiskTest, BackupCompletesTheControlRequestOnceWithTheServicesOutcome) {
    const std::pair<std::vector<uint8_t>, NTSTATUS> cases[] = {
        {{0, 0, 0, 0}, STATUS_SUCCESS},
        {{9, 0, 0, 0}, STATUS_UNSUCCESSFUL},
        {{}, STATUS_UNSUCCESSFUL},
    };
    for (const auto& [answer, status] : cases) {
        // A named reference is needed because a structured binding cannot be captured by a lambda
        // before C++20.
        const std::vector<uint8_t>& reply = answer;
        Serve([&reply](const DeliveredCall&) { return reply; });
        Event done;
        auto control = Request::Plain(MajorFunction::DeviceControl, AUser());
        control->SetCompletionRoutine([&](Request&) { done.Set(); });
        // The 2047-character image name, the longest accepted, still fits whole in the record.
        ASSERT_EQ(KDisk_BackupImageAsync(std::u16string(2047, u'i'), u"/backup", *control), KDISK_SUCCESS);
        ASSERT_EQ(done.Wait(Timeout::Milliseconds(5000)), STATUS_SUCCESS);
        // A reply of status word 0 succeeds. A nonzero status word or an empty reply gives
        // STATUS_UNSUCCESSFUL.
        EXPECT_EQ(control->status(), status) << reply.size();
        Stop();
        ASSERT_EQ(calls_.back().request.size(), sizeof(KDISK_BACKUP_REQUEST));
        const auto sent = As<KDISK_BACKUP_REQUEST>(calls_.back().request);
        EXPECT_EQ(std::u16string(sent.ImageFileName).size(), 2047u);
        EXPECT_EQ(std::u16string(sent.BackupFileName), u"/backup");
        ASSERT_TRUE(calls_.back().onBehalfOf) << "the copy is made as the one who asked";
        EXPECT_EQ(calls_.back().onBehalfOf->uid, 1234u);
        service_.CancelArmed();
    }
}

}  // namespace
}  // namespace cvdrv

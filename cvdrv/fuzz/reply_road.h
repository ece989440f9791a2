#pragma once
// The driver's road for a reply from the service, inside one process: the
// driver's gateway and request module, a stand-in service that keeps
// get-request calls pending and answers every call delivered to it at once
// with a given reply (through the gateway's own control codes), and one
// request of each type. The service-reply fuzz target runs its inputs through
// it; the tests check its seeds with it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/kdisk/kdisk.h"

namespace cvdrv::fuzz {

using cv::kernel::NTSTATUS;

// What the requests name: the service's replies that echo them use these.
inline constexpr uint64_t kHandle = 7;
inline constexpr uint64_t kByteOffset = 4096;
inline constexpr uint32_t kLength = 1024;  // two 512-byte pieces' worth
// Whom the mounts are for.
inline cv::kernel::Requester MountingUser() {
    cv::kernel::Requester user;
    user.pid = 4321;
    user.uid = 1000;
    user.gid = 1000;
    user.mode = cv::kernel::RequestorMode::User;
    return user;
}

class StandInService {
public:
    // Room for the largest request the driver sends (a partition mount).
    static constexpr uint32_t kBufferSize = 16384;
    static constexpr int kArmed = 8;  // enough for the gateway to count as available

    explicit StandInService(IcgGateway& gateway) : gateway_(gateway) {
        for (int i = 0; i < kArmed; ++i) Send(IOCTL_ICG_GET_REQUEST, {});
    }

    // The next calls are answered with `reply`, or abandoned (cancel-all).
    void Answer(std::span<const uint8_t> reply, bool abandon) {
        reply_ = reply;
        abandon_ = abandon;
        std::erase_if(requests_, [](const auto& request) { return request->IsCompleted(); });
    }

private:
    void Send(uint32_t code, std::span<const uint8_t> input) {
        auto request = Request::DeviceControl(code, input, kBufferSize, cv::kernel::Requester{});
        request->SetCompletionRoutine([this](Request& done) { Delivered(done); });
        requests_.push_back(request);
        NTSTATUS status = cv::kernel::STATUS_SUCCESS;
        IcgDispatchControl(gateway_, *request, status);
    }

    void Delivered(Request& done) {
        const auto output = done.ReturnedOutput();
        if (done.status() != cv::kernel::STATUS_SUCCESS || output.size() < sizeof(IcgCallId) + sizeof(uint32_t) ||
            done.controlCode() == IOCTL_ICG_ASYNC_REPLY || done.controlCode() == IOCTL_ICG_CANCEL_ALL) {
            return;
        }
        if (abandon_) {
            Send(IOCTL_ICG_CANCEL_ALL, {});
            Send(IOCTL_ICG_GET_REQUEST, {});
            return;
        }
        uint32_t type = 0;
        std::memcpy(&type, output.data() + sizeof(IcgCallId), sizeof(type));
        std::vector<uint8_t> answer(sizeof(IcgCallId) + reply_.size());
        std::memcpy(answer.data(), output.data(), sizeof(IcgCallId));
        std::copy(reply_.begin(), reply_.end(), answer.begin() + sizeof(IcgCallId));
        if (type <= KDiskQueryInfo) {
            Send(IOCTL_ICG_REPLY_AND_GET, answer);  // stays pending as the next get-request
        } else {
            Send(IOCTL_ICG_ASYNC_REPLY, answer);
            Send(IOCTL_ICG_GET_REQUEST, {});
        }
    }

    IcgGateway& gateway_;
    std::vector<std::shared_ptr<Request>> requests_;
    std::span<const uint8_t> reply_;
    bool abandon_ = false;
};

class ReplyRoad {
public:
    ReplyRoad() = default;
    ~ReplyRoad() {
        // Pending requests complete (cancelled) while the service still exists.
        KDisk_Terminate();
        ICGTerminate(up_.gateway);
    }
    ReplyRoad(const ReplyRoad&) = delete;
    ReplyRoad& operator=(const ReplyRoad&) = delete;

    // Sends a request of `type` (a KDISK_REQUEST_TYPE) answered with `reply`;
    // true when the driver accepted the reply as a success.
    bool Send(uint32_t type, std::span<const uint8_t> reply, bool abandon) {
        service_.Answer(reply, abandon);
        static const std::u16string name = u"/srv/images/disk.img";
        static const uint8_t key[32] = {};
        static const uint8_t algorithm[16] = {};
        uint64_t handle = 0;
        KDISK_DISK_INFO info{};
        switch (type) {
            case KDiskMountImage:
                return KDisk_MountImage(name, 1, key, sizeof(key), false, handle, MountingUser()) == KDISK_SUCCESS;
            case KDiskMountPartition:
                return KDisk_MountPartition(name, algorithm, algorithm, key, 16, key, sizeof(key), 512, false, handle,
                                            MountingUser()) == KDISK_SUCCESS;
            case KDiskUnmount: return KDisk_Unmount(kHandle) == KDISK_SUCCESS;
            case KDiskQueryInfo: return KDisk_QueryInfo(kHandle, info) == KDISK_SUCCESS;
            case KDiskReadSectors:
            case KDiskWriteSectors: return Transfer(type == KDiskWriteSectors);
            default: {
                auto control = Request::DeviceControl(0, {}, 0, cv::kernel::Requester{});
                if (KDisk_BackupImageAsync(name, u"/srv/images/disk.bak", *control) != KDISK_SUCCESS) return false;
                return control->IsCompleted() && control->status() == cv::kernel::STATUS_SUCCESS;
            }
        }
    }

private:
    // The service answers inside the call, so the disk request is complete on return.
    static bool Transfer(bool write) {
        using cv::kernel::MajorFunction;
        auto disk = Request::Transfer(write ? MajorFunction::Write : MajorFunction::Read, kByteOffset, kLength,
                                      cv::kernel::Requester{});
        const KDISK_STATUS sent =
            write ? KDisk_WriteSectorsAsync(kHandle, disk->MappedBuffer(), kByteOffset, kLength, *disk)
                  : KDisk_ReadSectorsAsync(kHandle, kByteOffset, kLength, *disk);
        if (sent != KDISK_SUCCESS) return false;
        return disk->IsCompleted() && disk->status() == cv::kernel::STATUS_SUCCESS;
    }

    struct Up {
        Up() {
            ICGInitialize(gateway);
            KDisk_Initialize(gateway);
        }
        IcgGateway gateway;
    } up_;
    StandInService service_{up_.gateway};
};

}  // namespace cvdrv::fuzz

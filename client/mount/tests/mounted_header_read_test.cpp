// The header of a mounted image is read from the driver in a buffer that
// doubles while the driver answers "buffer too small": a driver that always
// answers so is asked at most for 64 KiB, and the caller hears why it failed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/wire_protocol.h"
#include "platform/kernel/ntstatus.h"
#include "client/mount/mounted_header.h"
#include "volume/headerfile/header_backup.h"

namespace cv::volume {
namespace {

namespace wire = devio::wire;

// A driver host that opens every device and answers every call with
// STATUS_BUFFER_TOO_SMALL, noting the output capacity of each call.
class TooSmallDriverHost {
public:
    TooSmallDriverHost() {
        const std::filesystem::path path = wire::HostSocketPath();
        std::filesystem::create_directories(path.parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            ADD_FAILURE() << "cannot listen on " << path;
            return;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~TooSmallDriverHost() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    // Only after the handle has been closed.
    const std::vector<uint32_t>& capacities() {
        if (thread_.joinable()) thread_.join();
        return capacities_;
    }

private:
    void Serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::vector<uint8_t> body;
        while (wire::ReadFrame(fd, body)) {
            if (body[0] == uint8_t(wire::Kind::Open)) {
                const wire::StatusMessage opened{uint8_t(wire::Kind::Opened), kernel::STATUS_SUCCESS};
                wire::WriteFrame(fd, wire::BytesOf(opened));
                continue;
            }
            wire::ControlHeader call{};
            if (!wire::ReadHeader(body, call)) break;
            const uint32_t capacity = call.outputCapacity;  // a packed field binds to no reference
            capacities_.push_back(capacity);
            const wire::CompletedHeader reply{uint8_t(wire::Kind::Completed), call.tag, kernel::STATUS_BUFFER_TOO_SMALL,
                                              0, 0};
            wire::WriteFrame(fd, wire::BytesOf(reply));
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::thread thread_;
    std::vector<uint32_t> capacities_;
};

TEST(MountedHeaderRead, ADriverThatIsNeverSatisfiedIsAskedUpTo64KiBAndTheCallerToldWhy) {
    const test::ScopedStateRoot root;
    TooSmallDriverHost host;
    std::vector<uint8_t> block(10, 0xAA);
    EXPECT_EQ(CopyMountedImageHeader(3, block), win32::kInsufficientBuffer);
    EXPECT_TRUE(block.empty());
    const std::vector<uint32_t> expected = {1024, 2048, 4096, 8192, 16384, 32768, 65536};
    EXPECT_EQ(host.capacities(), expected);
}

}  // namespace
}  // namespace cv::volume

#pragma once
// The mount service's disk handlers in this process, without a driver: a
// server to mount images on, and the data side of their transfers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cvguard/disk/disk_api_server.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/disk/requester_identity.h"
#include "tests/support/image_fixture.h"
#include "cvguard/tests/watched_file_calls.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

namespace cvguard::testing {

inline const auto* const kCipherHostEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

// The dispatcher of the synchronous requests is reachable without a driver.
class TestServer : public CInvertedCallDiskAPIServer {
public:
    TestServer() : CInvertedCallDiskAPIServer(cv::testing::DistDir() + "/CryptPlugins") {}
    using CInvertedCallDiskAPIServer::ProcessInvertedCall;
};

// The file system's block, which a hole takes whole.
inline constexpr uint64_t kBlock = 4096;
inline uint64_t RoundUpToBlock(uint64_t value) { return (value + kBlock - 1) / kBlock * kBlock; }

// Punches [offset, offset + length) of the file, as damage does; false where
// the file system cannot.
inline bool PunchFile(const std::filesystem::path& path, uint64_t offset, uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const int punched = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length));
    ::close(fd);
    return punched == 0;
}

class DiskServerTest : public ::testing::Test {
protected:
    std::filesystem::path Path(const char* name) const { return root_.path() / name; }

    // As the driver names the requester: this process's own user by default.
    uint32_t Mount(const std::filesystem::path& path, const std::string& password, bool readOnly, uint64_t& handle,
                   std::optional<RequesterIdentity> requester = RequesterIdentity{::getuid(), ::getgid(), {}}) {
        const Bytes key = Material(password);
        return MountImageFunc(key.data(), handle, server_, "\\??\\" + path.string(), uint32_t(::getpid()),
                              uint32_t(key.size()), readOnly, requester ? &*requester : nullptr);
    }
    std::shared_ptr<DiskInfo> Disk(uint64_t handle) { return server_.disks().FindDiskInfo(handle); }

    bool Read(uint64_t handle, uint64_t offset, Bytes& out) {
        return ReadDiskData(*Disk(handle), offset, uint32_t(out.size()), out.data(), bounce_.data()) == 0;
    }
    bool Write(uint64_t handle, uint64_t offset, const Bytes& data) {
        return WriteDiskData(*Disk(handle), offset, uint32_t(data.size()), data.data(), scratch_.data()) == 0;
    }

    cv::test::ScopedStateRoot root_;
    TestServer server_;
    Bytes bounce_ = Bytes(131072);
    Bytes scratch_ = Bytes(131072);
};

}  // namespace cvguard::testing

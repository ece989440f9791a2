#pragma once
// The test host with a stand-in service that serves disks from memory, and
// the control records and calls the disk tests send through "\\.\cvdrv".
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cvdrv/cvdrv_ioctl.h"
#include "tests/support/driver_host_process.h"
#include "cvdrv/tests/memory_disk_service.h"
#include "cvdrv/tests/stand_in_service.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "platform/devio/device_handle.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/loop_device.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "tests/support/build_paths.h"

namespace cvdrv::testing {

using cv::devio::DeviceHandle;

inline const std::string kTestHost = cv::testing::TestBinDir() + "/cvdrv_test_host";
inline constexpr uint64_t kDiskSize = 64 * 1024 * 1024;
inline constexpr uint16_t kC = 'C', kX = 'X', kZ = 'Z';

struct Result {
    uint32_t error = 0;  // Win32 error, 0 on success
    std::vector<uint8_t> output;
};

// The output buffer is sized to outputLength for the call and then shrunk to the bytes returned.
// An empty input or a zero outputLength is passed as a null pointer, and error holds the last
// error only when the call fails.
inline Result Call(DeviceHandle& handle, uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength) {
    Result result;
    result.output.resize(outputLength);
    uint32_t returned = 0;
    const bool ok =
        handle.DeviceIoControl(code, input.empty() ? nullptr : input.data(), static_cast<uint32_t>(input.size()),
                               outputLength ? result.output.data() : nullptr, outputLength, &returned);
    result.error = ok ? 0 : cv::GetLastError();
    result.output.resize(returned);
    return result;
}

// Fields not set here stay zero. The key is always 64 bytes of 0x42, and ReadOnly is written as 1
// or 0.
inline std::vector<uint8_t> MountImageRecord(uint16_t letter, std::u16string_view image, bool readOnly = false) {
    std::vector<uint8_t> record(sizeof(CVDRV_MOUNT_IMAGE), 0);
    const uint32_t keyLength = 64;
    cv::PutFieldValue(record.data(), offsetof(CVDRV_MOUNT_IMAGE, LetterCode), letter);
    std::memset(record.data() + offsetof(CVDRV_MOUNT_IMAGE, Key), 0x42, keyLength);
    cv::PutFieldValue(record.data(), offsetof(CVDRV_MOUNT_IMAGE, KeyLength), keyLength);
    cv::PutFieldValue<uint32_t>(record.data(), offsetof(CVDRV_MOUNT_IMAGE, ReadOnly), readOnly ? 1 : 0);
    cv::PutFieldChars(record.data(), offsetof(CVDRV_MOUNT_IMAGE, ImageFileName), image);
    return record;
}

// The sector size is always written as 512.
inline std::vector<uint8_t> MountVolumeRecord(uint16_t letter, std::u16string_view volume) {
    std::vector<uint8_t> record(sizeof(CVDRV_MOUNT_VOLUME), 0);
    cv::PutFieldValue(record.data(), offsetof(CVDRV_MOUNT_VOLUME, LetterCode), letter);
    cv::PutFieldValue<uint32_t>(record.data(), offsetof(CVDRV_MOUNT_VOLUME, BytesPerSector), 512);
    cv::PutFieldChars(record.data(), offsetof(CVDRV_MOUNT_VOLUME, VolumeName), volume);
    return record;
}

// SlotIndex is always written as -1, whatever the operation.
inline std::vector<uint8_t> FolderControlRecord(uint32_t operation, std::u16string_view folder, uint8_t letter) {
    std::vector<uint8_t> record(sizeof(CVDRV_FOLDER_CONTROL), 0);
    cv::PutFieldValue(record.data(), offsetof(CVDRV_FOLDER_CONTROL, Operation), operation);
    cv::PutFieldValue<int32_t>(record.data(), offsetof(CVDRV_FOLDER_CONTROL, SlotIndex), -1);
    cv::PutFieldChars(record.data(), offsetof(CVDRV_FOLDER_CONTROL, FolderName), folder);
    cv::PutFieldValue(record.data(), offsetof(CVDRV_FOLDER_CONTROL, LetterCode), letter);
    return record;
}

// Builds a 4-byte input holding one value, written by PutFieldValue.
inline std::vector<uint8_t> U32(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    cv::PutFieldValue(bytes.data(), 0, value);
    return bytes;
}

class DiskDevicesTest : public ::testing::Test {
protected:
    // Skips the test when loop devices are not available. The host must be ready before the
    // service starts and before the control device is opened.
    void SetUp() override {
        if (auto missing = cv::test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        host_ = std::make_unique<DriverHostProcess>(kTestHost);
        ASSERT_TRUE(host_->ready()) << "the driver host did not start";
        StartService();
        control_ = DeviceHandle::Open("\\\\.\\cvdrv");
        ASSERT_TRUE(control_);
    }
    // Also after a failure: nothing of the test may stay mounted or attached.
    void TearDown() override {
        control_.reset();
        service_.reset();
        // Nothing to stop or clean when SetUp skipped before the host was created.
        if (!host_) return;
        const auto root = host_->root();
        host_->Stop();
        // Cleanup runs only after the host has stopped and is limited to the host root's media and
        // disks folders.
        cv::CleanupStaleMounts(root / "media/cryvane", root / "run/cryvane/disks");
        host_.reset();
    }
    void StartService() {
        // Answers go through the virtual Answer, so a derived fixture can replace the memory
        // disk's replies.
        service_ = std::make_unique<StandInService>(
            [this](const std::vector<uint8_t>& request) { return Answer(request); }, 16);
        ASSERT_TRUE(service_->started());
    }
    // What the stand-in service answers the driver.
    virtual std::vector<uint8_t> Answer(const std::vector<uint8_t>& request) { return disk_.Answer(request); }
    Result Control(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength = 0) {
        return Call(*control_, code, input, outputLength);
    }
    uint64_t MountMap() {
        const Result map = Control(IOCTL_DISK_GET_MOUNT_MAP, {}, 8);
        EXPECT_EQ(map.error, 0u);
        // A reply other than 8 bytes gives all bits set, and the EXPECT above records any error.
        return map.output.size() == 8 ? cv::FieldValue<uint64_t>(map.output, 0) : ~0ull;
    }
    std::filesystem::path Root() const { return host_->root(); }
    std::filesystem::path Drive(char letter) const { return Root() / "media/cryvane" / std::string(1, letter); }
    std::filesystem::path DisksFolder() const { return Root() / "run/cryvane/disks"; }
    size_t MountsUnderRoot() const {
        size_t count = 0;
        // Counts only the mounts whose mount point lies under this host's root.
        for (const auto& mount : cv::ReadMountTable()) count += cv::IsWithin(mount.mount_point, Root()) ? 1 : 0;
        return count;
    }
    bool LoopDevicesGone() const {
        // Polls up to 200 times at 50 ms, about ten seconds, then checks once more for the result.
        for (int i = 0; i < 200 && !cv::LoopDevicesBackedFrom(DisksFolder()).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return cv::LoopDevicesBackedFrom(DisksFolder()).empty();
    }
    std::filesystem::path DiskFile() const {
        // Returns the first entry the iterator yields, or an empty path when the folder is empty.
        for (const auto& entry : std::filesystem::directory_iterator(DisksFolder())) return entry.path();
        return {};
    }

    // Declared before host_ and service_, so it is destroyed after them.
    MemoryDiskService disk_{kDiskSize};
    std::unique_ptr<DriverHostProcess> host_;
    std::unique_ptr<StandInService> service_;
    std::unique_ptr<DeviceHandle> control_;
};

}  // namespace cvdrv::testing

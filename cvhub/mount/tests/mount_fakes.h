#pragma once
// Stand-ins for the mount dialog's tests: a drive facade that records the
// mounts asked of it and answers with set statuses, and key sources as a
// dialog's group would give them.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cvhub/mount/mount_driver.h"
#include "volume/keyinput/key_source_reader.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::hub::testing {

class FakeDriver : public MountDriver {
public:
    // A mount asked: the request without its key material, which is copied.
    struct Mounted {
        volume::MountRequest request;
        std::vector<uint8_t> key;
        MountTarget target;
    };

    int Mount(const volume::MountRequest& request) override {
        const auto* key = static_cast<const uint8_t*>(request.key.bytes);
        mounts.push_back({request, std::vector<uint8_t>(key, key + request.key.length), TargetOf(request)});
        mounts.back().request.key = {};
        if (statuses.empty()) return volume::kDriveOk;
        const int status = statuses.front();
        statuses.pop_front();
        return status;
    }
    bool IsImageMounted(const std::string& path) override { return path == mountedImage; }
    uint32_t MountedDrivesMask() override { return mounted; }
    uint32_t LogicalDrives() override { return logical; }
    std::string StatusName(int status) override { return "Status " + std::to_string(status); }

    std::deque<int> statuses;  // answers of the next mounts, then 0
    std::string mountedImage;
    uint32_t mounted = 0;
    uint32_t logical = 0x7;  // A: to C:
    std::vector<Mounted> mounts;
};

// Key sources as a group gives them; the password rules are the group's own
// and are not repeated here: `passwordAccepted` says what GetPassword answers.
class FakeKeys : public volume::KeySourceReader {
public:
    uint32_t GetKeyMode(bool) const override { return keyMode; }
    bool GetPassword(volume::CSecureMemory& buffer, bool) const override {
        std::memset(buffer.data(), 0, buffer.size());
        if (!passwordAccepted) return false;
        if (keyMode & volume::kKeyModePassword) std::memcpy(buffer.data(), password.data(), password.size());
        return true;
    }
    bool GetSelectedObject(std::string& name) const override {
        name = object;
        return !object.empty();
    }
    std::string GetKeyFileName() const override { return keyFile; }
    void SaveKeyMode(volume::KeyModeSetting* setting) const override {
        setting->Build(keyMode, object.empty() ? nullptr : object.c_str(), keyFile.empty() ? nullptr : keyFile.c_str());
    }
    void FocusPassword() const override { ++focusedPassword; }

    uint32_t keyMode = volume::kKeyModePassword;
    std::string password;
    bool passwordAccepted = true;
    std::string object;
    std::string keyFile;
    mutable int focusedPassword = 0;
};

}  // namespace cv::hub::testing

// The machine's token plug-in and the settings of each plug-in.
#include "volume/settings/key_path_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/win32_errors.h"
#include "tests/support/settings_fixture.h"

namespace cv::volume {
namespace {

using testing::SettingsTest;

CvtDeviceInfo Device(const char* file) {
    CvtDeviceInfo device{};
    std::strncpy(device.fileName, file, sizeof device.fileName - 1);
    return device;
}

struct Configured {
    bool configured;
    std::string plugin;
    std::vector<uint8_t> settings;
    bool operator==(const Configured&) const = default;
};

Configured Read() {
    Configured out{};
    out.configured = GetKeyPathSettings(&out.plugin, &out.settings);
    return out;
}

std::vector<uint8_t> Settings(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(SettingsTest, EachPluginKeepsItsSettingsWhileAnotherIsChosen) {
    EXPECT_EQ(Read(), (Configured{false, "", {}}));

    const CvtDeviceInfo pkcs = Device("pkcs11.so");
    const CvtDeviceInfo rutoken = Device("cvslotk.so");
    const std::string module("/usr/lib/softhsm/libsofthsm2.so\0", 32);
    ASSERT_EQ(SetKeyPathSettings(&pkcs, module.data(), module.size()), 0u);
    EXPECT_EQ(Read(), (Configured{true, "pkcs11.so", Settings(module)}));

    // Another plug-in chosen without settings of its own: it has none yet.
    ASSERT_EQ(SetKeyPathSettings(&rutoken, nullptr, 0), 0u);
    EXPECT_EQ(Read(), (Configured{true, "cvslotk.so", {}}));
    // No device at all: the values of both plug-ins stay.
    ASSERT_EQ(SetKeyPathSettings(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(Read(), (Configured{false, "", {}}));
    EXPECT_EQ(ReadRegistryBinary(Hive::LocalMachine, kMainKey, "KeySettings_pkcs11.so"), Settings(module));

    // Back to the first one without settings finds its block again.
    ASSERT_EQ(SetKeyPathSettings(&pkcs, nullptr, 0), 0u);
    EXPECT_EQ(Read(), (Configured{true, "pkcs11.so", Settings(module)}));
    // An empty block is a block: stored as it is.
    ASSERT_EQ(SetKeyPathSettings(&pkcs, "", 0), 0u);
    EXPECT_EQ(Read(), (Configured{true, "pkcs11.so", {}}));
    uint32_t type = 0;
    ReadRegistryBinary(Hive::LocalMachine, kMainKey, "KeySettings_pkcs11.so", &type);
    EXPECT_EQ(type, reg::kBinary);
    uint32_t keyPathType = 0;
    ReadRegistryBinary(Hive::LocalMachine, kMainKey, "KeyPath", &keyPathType);
    EXPECT_EQ(keyPathType, reg::kSz);

    // Either output may be left out.
    EXPECT_TRUE(GetKeyPathSettings(nullptr, nullptr));
}

TEST_F(SettingsTest, RefusedSettingsStoreNothing) {
    const CvtDeviceInfo pkcs = Device("pkcs11.so");
    ASSERT_EQ(SetKeyPathSettings(&pkcs, "/m.so", 6), 0u);
    const std::vector<uint8_t> tooLong(kMaxKeySettingsSize + 1, 'x');
    const std::vector<uint8_t> longest(kMaxKeySettingsSize, 'y');
    const CvtDeviceInfo other = Device("cvslota.so");
    struct Case {
        const char* what;
        CvtDeviceInfo device;
        const void* settings;
        size_t length;
    };
    const Case cases[] = {
        {"a block larger than the plug-in's buffer", other, tooLong.data(), tooLong.size()},
        {"a path instead of a file name", Device("../pkcs11.so"), "x", 2},
        {"the folder itself", Device(".."), nullptr, 0},
        {"a length without a block", other, nullptr, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetKeyPathSettings(&c.device, c.settings, c.length), win32::kInvalidParameter) << c.what;
        EXPECT_EQ(Read(), (Configured{true, "pkcs11.so", Settings(std::string("/m.so\0", 6))})) << c.what;
    }
    EXPECT_TRUE(ReadRegistryBinary(Hive::LocalMachine, kMainKey, "KeySettings_cvslota.so").empty());
    // A file name that fills its whole field has no terminator: it still counts only its 260 bytes.
    CvtDeviceInfo full{};
    std::memset(full.fileName, 'a', sizeof full.fileName);
    ASSERT_EQ(SetKeyPathSettings(&full, longest.data(), longest.size()), 0u);
    EXPECT_EQ(Read(), (Configured{true, std::string(sizeof full.fileName, 'a'), longest}));
}

}  // namespace
}  // namespace cv::volume

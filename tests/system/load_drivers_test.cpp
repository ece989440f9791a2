// A program of an installation folder connects to the driver as the
// management program does: as root, its first use registers the driver host
// and the mount service, starts both and opens the driver; as any other
// user, or as the remote-administration agent, it changes nothing and gets
// the driver only when the host already runs. Needs root, FUSE and loop
// devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/base/tests/scoped_state_root.h"
#include "rtlib/logger.h"
#include "platform/base/win32_errors.h"
#include "platform/diskexport/disk_export.h"
#include "platform/diskexport/tests/system_requirements.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "tests/system/child_process.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct Value {
    std::string name;
    uint32_t type;
    std::string text;  // a string's text, a DWORD's number
    bool operator==(const Value&) const = default;
};

void PrintTo(const Value& value, std::ostream* out) { *out << value.name << "=" << value.text; }

// The values of a service's key, in the order they were written.
std::vector<Value> ServiceValues(const std::string& service) {
    std::vector<Value> values;
    reg::Key key;
    if (reg::Key::Open(reg::Hive::LocalMachine, std::string(kServicesKey) + "\\" + service, key) != 0) return values;
    reg::Value value;
    for (uint32_t i = 0; key.EnumValue(i, value) == 0; ++i) {
        Value shown{value.name, value.type, {}};
        uint32_t number = 0;
        if (key.GetDword(value.name, number) == 0) {
            shown.text = std::to_string(number);
        } else {
            key.GetString(value.name, shown.text);
        }
        values.push_back(shown);
    }
    return values;
}

class LoadDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = cv::test::MissingForLoopDevices(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        fs::permissions(root_.path(), fs::perms(0755));
        // An installation folder of its own, as an installer lays it out.
        install_ = root_.path() / "opt" / "cryvane";
        fs::create_directories(install_);
        for (const char* file : {"cvdrv", "cvguard", "libcvcipher.so"}) {
            fs::copy_file(fs::path(kDistFolder) / file, install_ / file);
        }
        fs::copy(fs::path(kDistFolder) / "CryptPlugins", install_ / "CryptPlugins", fs::copy_options::recursive);
        fs::copy_file(LOAD_DRIVERS_PROBE, install_ / "cvhub");
        fs::copy_file(LOAD_DRIVERS_PROBE, install_ / "cvnrcs");
        // Logs every user's probe may write.
        logs_ = root_.path() / "logs";
        fs::create_directories(logs_);
        fs::permissions(logs_, fs::perms(01777));
        // The machine's folder of named objects, as root's first logger makes it.
        CLogger first;
        first.Init(true, (logs_ / "root.log").string());
    }
    void TearDown() override {
        if (!install_.empty()) {
            svc::ServiceStatus status;
            svc::Stop("cvguard", status);
            svc::Stop("cvdrv", status);
            CleanupStaleMounts(MountManager::DefaultDrivesFolder(), DiskExport::DefaultFolder());
        }
    }

    // The probe's exit code when run as `program` by `uid`; its log in log().
    int Run(const char* program, uid_t uid) {
        log_ = logs_ / (std::string(program) + "." + std::to_string(uid) + "." + std::to_string(++runs_) + ".log");
        const std::string path = (install_ / program).string();
        const std::string log = log_.string();
        return int(InChild(60, [&] { return uint32_t(RunProgram({path, log})); }, uid));
    }
    std::string Log() const { return Text(log_); }
    std::string Hive() const { return Text(root_.path() / "var/lib/cryvane/machine.reg"); }
    static uint32_t State(const char* service) {
        svc::ServiceStatus status;
        return svc::QueryStatus(service, status) == win32::kSuccess ? status.currentState : 0;
    }

    cv::test::ScopedStateRoot root_;
    fs::path install_, logs_, log_;
    int runs_ = 0;
};

TEST_F(LoadDrivers, RootRegistersAndStartsBothServicesOnce) {
    ASSERT_EQ(Run("cvhub", 0), 0) << Log();
    const std::string quoted = "\"" + (install_ / "cvdrv").string() + "\"";
    EXPECT_EQ(ServiceValues("cvdrv"), (std::vector<Value>{{"Type", reg::kDword, "1"},
                                                           {"Start", reg::kDword, "1"},
                                                           {"ErrorControl", reg::kDword, "1"},
                                                           {"ImagePath", reg::kExpandSz, quoted},
                                                           {"DisplayName", reg::kSz, "CV Disk Driver"}}));
    EXPECT_EQ(ServiceValues("cvguard"),
              (std::vector<Value>{{"Type", reg::kDword, "16"},
                                  {"Start", reg::kDword, "2"},
                                  {"ErrorControl", reg::kDword, "1"},
                                  {"ImagePath", reg::kExpandSz, "\"" + (install_ / "cvguard").string() + "\""}}));
    EXPECT_EQ(State("cvdrv"), uint32_t(svc::kRunning));
    EXPECT_EQ(State("cvguard"), uint32_t(svc::kRunning));
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Loading drivers..."), 1u) << "one run for all threads:\n" << log;
    EXPECT_EQ(Count(log, "cvguard service not installed, try install ans start it"), 1u);
    EXPECT_EQ(Count(log, "::Create file completed; driver: "), 1u);
    EXPECT_EQ(Count(log, "Completed, driver: FFFFFFFF"), 0u);

    // Another program of the installation: the registration is written
    // afresh (the same), the running services are left running.
    const std::string hive = Hive();
    ASSERT_EQ(Run("cvhub", 0), 0) << Log();
    EXPECT_EQ(Count(Log(), "service not installed"), 0u);
    EXPECT_EQ(ServiceValues("cvdrv").size(), 5u);
    EXPECT_EQ(Hive(), hive);

    // Any other user gets the running driver and changes nothing.
    ASSERT_EQ(Run("cvhub", kNobody), 0) << Log();
    EXPECT_EQ(Hive(), hive);
}

TEST_F(LoadDrivers, OtherUsersAndTheAgentChangeNothing) {
    const std::string hive = Hive();
    EXPECT_EQ(Run("cvhub", kNobody), 1) << Log();
    for (const char* line : {"cvguard service not installed", "InstallService failed", "StartService failed.",
                             "Starting NTDriver...", "Failed to start NTDriver", "Completed, driver: FFFFFFFF"}) {
        EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
    }
    EXPECT_EQ(Run("cvnrcs", 0), 1) << Log();
    EXPECT_NE(Count(Log(), "Loading drivers..."), 0u);
    EXPECT_EQ(Count(Log(), "Starting NTDriver..."), 0u) << "the agent only tries the device";
    EXPECT_EQ(Hive(), hive);
    EXPECT_FALSE(svc::IsInstalled("cvdrv"));
    EXPECT_FALSE(svc::IsInstalled("cvguard"));
    EXPECT_EQ(ServiceStack::ProcessOf("cvdrv"), -1);
}

}  // namespace
}  // namespace cv::system_test

// A program of an installation folder connects to the driver as the
// management program does: as root, its first use registers the driver host
// and the mount service, starts both and opens the driver; as any other
// user, or as the remote-administration agent, it changes nothing and gets
// the driver only when the host already runs. Every installer records the
// same cipher plug-in folder for the mount service, and a service without
// plug-ins says so and never answers a mount as a wrong key. Needs root,
// FUSE and loop devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "tests/support/scoped_state_root.h"
#include "rtlib/logger.h"
#include "platform/base/win32_errors.h"
#include "platform/diskexport/disk_export.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
constexpr const char* kNoCiphers = "No cipher plug-in was loaded";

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
        for (const char* file : {"cvdrv", "cvguard", "cvsetup", "libcvcipher.so"}) {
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
        return int(InChild(
            60,
            [&] {
                return uint32_t(RunProgram({path, log}));
            },
            uid));
    }
    std::string Log() const { return Text(log_); }
    // The set-up step of scripts/run.sh, as root.
    int RunSetup() const { return RunProgram({(install_ / "cvsetup").string()}); }
    // The mount service's event log: where it tells why it cannot serve.
    static std::string Events() { return Text(svc::ServiceLogPath("cvguard")); }
    static std::string PluginsFolder() {
        reg::Key key;
        std::string folder;
        if (reg::Key::Open(reg::Hive::LocalMachine, std::string(kServicesKey) + "\\cvguard\\Parameters", key) == 0) {
            key.GetString("PluginsFolder", folder);
        }
        return folder;
    }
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

// The set-up program, a program of the installation run as root and the
// service's own "-Install" all record "CryptPlugins" beside the service's
// program; one that finds a registration without it (as an earlier set-up
// left it, its service running without ciphers) records it and starts the
// service afresh; an administrator's folder stays.
TEST_F(LoadDrivers, EveryInstallerRecordsOnePluginFolder) {
    const std::string folder = (install_ / "CryptPlugins").string();
    const auto registerWithoutFolder = [&] {
        svc::ServiceConfig config;
        config.name = "cvguard";
        config.start = svc::kAutoStart;
        config.command = {(install_ / "cvguard").string()};
        svc::ServiceConfig driver = config;
        driver.name = "cvdrv";
        driver.type = svc::kKernelDriver;
        driver.command = {(install_ / "cvdrv").string()};
        return svc::Create(driver) == 0 && svc::Create(config) == 0 && svc::Start("cvdrv") == 0 &&
                       svc::Start("cvguard") == 0
                   ? 0
                   : 100;
    };
    const struct {
        const char* name;
        std::function<int()> before;  // what is there before the installer runs
        std::function<int()> install;
        std::string expected;
        bool serviceRuns;
        bool restarted = false;  // the service that ran without ciphers
    } cases[] = {
        {"cvsetup", {}, [&] { return RunSetup(); }, folder, true},
        {"a program as root", {}, [&] { return Run("cvhub", 0); }, folder, true},
        {"cvguard -Install",
         {},
         [&] {
             return RunProgram({(install_ / "cvguard").string(), "-Install"});
         },
         folder,
         false},
        {"cvsetup after an earlier set-up", registerWithoutFolder, [&] { return RunSetup(); }, folder, true, true},
        {"an administrator's folder", [&] { return registerWithoutFolder() + RunSetup(); },
         [&] {
             reg::Key key;
             return reg::Key::Open(reg::Hive::LocalMachine, std::string(kServicesKey) + "\\cvguard\\Parameters", key) ==
                                0 &&
                            key.SetString("PluginsFolder", "/srv/ciphers") == 0
                        ? RunSetup() + Run("cvhub", 0)
                        : 100;
         },
         "/srv/ciphers", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        svc::ServiceStatus status;
        svc::Stop("cvguard", status);
        svc::Stop("cvdrv", status);
        svc::Remove("cvguard");
        svc::Remove("cvdrv");
        fs::remove(svc::ServiceLogPath("cvguard"));
        if (c.before) {
            ASSERT_EQ(c.before(), 0) << Log();
        }
        const pid_t earlier = ServiceStack::ProcessOf("cvguard");
        ASSERT_EQ(c.install(), 0) << Log();
        EXPECT_EQ(PluginsFolder(), c.expected);
        if (!c.serviceRuns) continue;
        EXPECT_EQ(State("cvguard"), uint32_t(svc::kRunning));
        if (c.restarted) {
            // It said it had no ciphers, was started afresh, and found them.
            EXPECT_NE(ServiceStack::ProcessOf("cvguard"), earlier);
            EXPECT_EQ(Count(Events(), kNoCiphers), 1u) << Events();
        } else if (c.expected == folder) {
            EXPECT_EQ(Count(Events(), kNoCiphers), 0u) << Events();
        }
    }
}

// The set-up records the strongest defaults the installed plug-ins offer
// (AES-256, SHA-256) and a plug-in with a random source, only where no value
// is set: an administrator's values, even unusable ones, stay.
TEST_F(LoadDrivers, TheSetUpRecordsTheStrongestDefaultsWhereNoneIsSet) {
    const auto value = [](const char* name) {
        reg::Key key;
        std::string text = "-";
        if (reg::Key::Open(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane", key) == 0) {
            key.GetString(name, text);
        }
        return text;
    };
    const std::set<std::string> aes256 = {"{79D26943-C791-4889-8B56-9514346B959E}",   // cvalgopen, 32-byte key
                                          "{663E79E5-6ACF-46DA-8194-14990BC5FE79}"};  // cvalgcapi
    const std::string sha256 = "{6E2C03D4-3E12-46D0-A067-3E36C8CB719A}";
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_EQ(aes256.count(value("BaseCryptAlgo")), 1u) << value("BaseCryptAlgo");
    EXPECT_EQ(value("BaseBulkCryptAlgo"), value("BaseCryptAlgo"));
    EXPECT_EQ(value("BaseHashAlgo"), sha256);
    EXPECT_NE(value("BaseCryptPlugin"), "-");

    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane", key), 0u);
    const std::string des = "{4076EA4A-83DD-4F2B-BF9F-F9A76801DAD8}";
    ASSERT_EQ(key.SetString("BaseCryptAlgo", des), 0u);
    ASSERT_EQ(key.SetString("BaseHashAlgo", "not a GUID"), 0u);
    ASSERT_EQ(key.DeleteValue("BaseBulkCryptAlgo"), 0u);
    const std::string plugin = value("BaseCryptPlugin");
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_EQ(value("BaseCryptAlgo"), des);
    EXPECT_EQ(value("BaseHashAlgo"), "not a GUID");
    EXPECT_EQ(aes256.count(value("BaseBulkCryptAlgo")), 1u) << "the missing one written again";
    EXPECT_EQ(value("BaseCryptPlugin"), plugin);
}

// Without its plug-ins the service still starts, says why it cannot serve,
// and answers every mount as a failure of its own: the right password and a
// wrong one alike, never as a wrong key.
TEST_F(LoadDrivers, AServiceWithoutCiphersNeverBlamesTheKey) {
    fs::remove_all(install_ / "CryptPlugins");
    ASSERT_EQ(Run("cvhub", 0), 0) << Log();
    EXPECT_NE(Events().find(kNoCiphers), std::string::npos) << Events();
    const fs::path image = root_.path() / "disk.img";
    MakeImageFile(image, "right password", 8 << 20);
    for (const char* password : {"right password", "wrong password"}) {
        EXPECT_EQ(MountImage('K', image, password, false), win32::kGenFailure) << password;
    }
    EXPECT_EQ(MountMap(), 0u);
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

/*
 * Tests CCVCryptService against a fake call server that records, in a ServerLog, each call made to
 * it and the service state at Start and at Stop. Run blocks, so it runs on its own thread and is
 * ended by OnStop or by the driver-lost handler the service hands to the server. The tests check
 * that the server gets the PluginsFolder parameter and that a server that cannot start fails the
 * run. They also check that installing keeps an earlier PluginsFolder value or writes one, and
 * that the singleton is cleared when the service is destroyed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cvguard/cvcrypt_service.h"
#include "cvguard/plugins_folder.h"
#include "cvguard/service_names.h"
#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"

namespace {

// The log belongs to the test and outlives the fake server the service owns, so it can still be
// read after Run returns.
struct ServerLog {
    std::string folder;
    bool started = false;
    bool stopped = false;
    // What the service asked of the server, in order.
    std::vector<std::string> calls;
    // The service's state while the server starts and when it stops.
    uint32_t stateAtStart = 0;
    uint32_t stateAtStop = 0;
    std::function<void()> driverLost;
};

class FakeServer : public ICallServer {
public:
    FakeServer(ServerLog& log, bool canStart) : log_(log), canStart_(canStart) {}
    bool Start() override {
        log_.calls.push_back("start");
        log_.stateAtStart = CNTService::Instance()->currentState();
        // Records and returns canStart_, so a factory made with false gives a server that fails to
        // start.
        return log_.started = canStart_;
    }
    void DismountDisks() override { log_.calls.push_back("dismount"); }
    void Stop() override {
        log_.calls.push_back("stop");
        log_.stateAtStop = CNTService::Instance()->currentState();
        log_.stopped = true;
    }
    void SetDriverLostHandler(std::function<void()> lost) override { log_.driverLost = std::move(lost); }

private:
    ServerLog& log_;
    bool canStart_;
};

CallServerFactory Factory(ServerLog& log, bool canStart) {
    // The factory keeps the log by reference and records the folder the service passes to it.
    return [&log, canStart](const std::string& folder) {
        log.folder = folder;
        return std::make_unique<FakeServer>(log, canStart);
    };
}

class CryptService : public ::testing::Test {
protected:
    cv::test::ScopedStateRoot root_;
};

TEST_F(CryptService, RunsTheServerOnThePluginsFolderUntilStopped) {
    cv::reg::Key parameters;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, parameters), 0u);
    parameters.SetString("PluginsFolder", "/srv/plugins");
    ServerLog log;
    CCVCryptService service(Factory(log, true));
    EXPECT_EQ(CNTService::Instance(), &service);
    bool result = false;
    // OnStop from the test thread ends the Run that blocks on this thread.
    std::thread run([&] { result = service.Run(); });
    service.OnStop();
    run.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(log.folder, "/srv/plugins");
    EXPECT_TRUE(log.started);
    EXPECT_TRUE(log.stopped);
    // The disks go while the server still answers for them.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"start", "dismount", "stop"}));
    // Running only once the server serves.
    EXPECT_NE(log.stateAtStart, uint32_t(cv::svc::kRunning));
    EXPECT_EQ(log.stateAtStop, uint32_t(cv::svc::kRunning));
}

// The driver host ended under the running service: the service ends too,
// with a clear reason, so that it is started again with the next driver.
TEST_F(CryptService, ALostDriverEndsTheRunWithItsReason) {
    ServerLog log;
    CCVCryptService service(Factory(log, true));
    bool result = true;
    uint32_t reason = 0;
    std::thread run([&] {
        result = service.Run();
        reason = cv::GetLastError();
    });
    while (service.currentState() != uint32_t(cv::svc::kRunning)) std::this_thread::yield();
    log.driverLost();
    run.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(reason, 1167u);  // ERROR_DEVICE_NOT_CONNECTED
    // On this path the disks are not dismounted; the server only starts and stops.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"start", "stop"}));
    std::ifstream events(cv::svc::ServiceLogPath(kServiceName));
    const std::string text((std::istreambuf_iterator<char>(events)), {});
    // The reason must also reach the service's event log file, which is read back whole.
    EXPECT_NE(text.find("error 20 (category 0): The connection to the driver closed"), std::string::npos) << text;
}

TEST_F(CryptService, ServerThatCannotStartFailsTheRun) {
    ServerLog log;
    CCVCryptService service(Factory(log, false));
    // Run fails at once; Stop is never called on a server that did not start.
    EXPECT_FALSE(service.Run());
    EXPECT_FALSE(log.stopped);
    EXPECT_NE(service.currentState(), uint32_t(cv::svc::kRunning));
}

// The switch removes the service with its settings and installs it again.
TEST_F(CryptService, InstallLeavesAPluginsFolderAndKeepsAnEarlierOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing a service needs root";
    const std::string installed = (cv::ProgramFolder() / "CryptPlugins").string();
    struct Case {
        const char* name;
        std::optional<cv::reg::Value> before;
        cv::reg::Value after;
        std::string folder;  // where the service then loads its plug-ins from
    };
    // Raw value data: a string with its terminating zero, an expandable string "%X%", and a DWORD
    // 7 stored as four little-endian bytes.
    const cv::reg::Value text{"PluginsFolder", cv::reg::kSz, {'/', 's', 'r', 'v', 0}};
    const cv::reg::Value expandable{"PluginsFolder", cv::reg::kExpandSz, {'%', 'X', '%', 0}};
    const cv::reg::Value number{"PluginsFolder", cv::reg::kDword, {7, 0, 0, 0}};
    // The value a fresh install should write: the program folder's CryptPlugins path as a string
    // with its terminating zero.
    cv::reg::Value fresh{"PluginsFolder", cv::reg::kSz, {installed.begin(), installed.end()}};
    fresh.data.push_back(0);
    // No earlier value means install writes the fresh one. String and expandable values are kept
    // and used as they stand, "%X%" unexpanded. A number is kept, but the folder then falls back
    // to the program folder.
    const Case cases[] = {{"none", std::nullopt, fresh, installed},
                          {"string", text, text, "/srv"},
                          {"expandable", expandable, expandable, "%X%"},
                          {"number", number, number, cv::ProgramFolder().string()}};
    ServerLog log;
    CCVCryptService service(Factory(log, true));
    for (const Case& c : cases) {
        // Each round starts with the service removed, and an earlier value is written only after a
        // plain Install.
        ASSERT_TRUE(service.Uninstall()) << c.name;
        if (c.before) {
            ASSERT_TRUE(service.Install()) << c.name;
            cv::reg::Key parameters;
            ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, parameters), 0u);
            ASSERT_EQ(
                parameters.SetValue("PluginsFolder", c.before->type, c.before->data.data(), c.before->data.size()), 0u);
        }
        // The install switch makes ParseStandardArgs return false, yet the service must be
        // installed afterwards.
        EXPECT_FALSE(service.ParseStandardArgs("-Install")) << c.name;
        EXPECT_TRUE(cv::svc::IsInstalled(kServiceName)) << c.name;
        cv::reg::Key parameters;
        cv::reg::Value value;
        ASSERT_EQ(cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kParametersKeyPath, parameters), 0u) << c.name;
        ASSERT_EQ(parameters.QueryValue("PluginsFolder", value), 0u) << c.name;
        EXPECT_EQ(value.type, c.after.type) << c.name;
        EXPECT_EQ(value.data, c.after.data) << c.name;
        EXPECT_EQ(PluginsFolderOrProgramFolder(), c.folder) << c.name;
    }
}

TEST_F(CryptService, InstanceIsClearedWithTheService) {
    ServerLog log;
    { CCVCryptService service(Factory(log, true)); }
    // Destroying the service resets CNTService::Instance to null.
    EXPECT_EQ(CNTService::Instance(), nullptr);
}

}  // namespace

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <thread>

#include "cvguard/cvcrypt_service.h"
#include "cvguard/plugins_folder.h"
#include "cvguard/service_names.h"
#include "platform/base/state_root.h"
#include "platform/base/tests/scoped_state_root.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"

namespace {

struct ServerLog {
    std::string folder;
    bool started = false;
    bool stopped = false;
    // The service's state while the server starts and when it stops.
    uint32_t stateAtStart = 0;
    uint32_t stateAtStop = 0;
};

class FakeServer : public ICallServer {
public:
    FakeServer(ServerLog& log, bool canStart) : log_(log), canStart_(canStart) {}
    bool Start() override {
        log_.stateAtStart = CNTService::Instance()->currentState();
        return log_.started = canStart_;
    }
    void Stop() override {
        log_.stateAtStop = CNTService::Instance()->currentState();
        log_.stopped = true;
    }

private:
    ServerLog& log_;
    bool canStart_;
};

CallServerFactory Factory(ServerLog& log, bool canStart) {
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
    std::thread run([&] { result = service.Run(); });
    service.OnStop();
    run.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(log.folder, "/srv/plugins");
    EXPECT_TRUE(log.started);
    EXPECT_TRUE(log.stopped);
    // Running only once the server serves.
    EXPECT_NE(log.stateAtStart, uint32_t(cv::svc::kRunning));
    EXPECT_EQ(log.stateAtStop, uint32_t(cv::svc::kRunning));
}

TEST_F(CryptService, ServerThatCannotStartFailsTheRun) {
    ServerLog log;
    CCVCryptService service(Factory(log, false));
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
    const cv::reg::Value text{"PluginsFolder", cv::reg::kSz, {'/', 's', 'r', 'v', 0}};
    const cv::reg::Value expandable{"PluginsFolder", cv::reg::kExpandSz, {'%', 'X', '%', 0}};
    const cv::reg::Value number{"PluginsFolder", cv::reg::kDword, {7, 0, 0, 0}};
    cv::reg::Value fresh{"PluginsFolder", cv::reg::kSz, {installed.begin(), installed.end()}};
    fresh.data.push_back(0);
    const Case cases[] = {{"none", std::nullopt, fresh, installed},
                          {"string", text, text, "/srv"},
                          {"expandable", expandable, expandable, "%X%"},
                          {"number", number, number, cv::ProgramFolder().string()}};
    ServerLog log;
    CCVCryptService service(Factory(log, true));
    for (const Case& c : cases) {
        ASSERT_TRUE(service.Uninstall()) << c.name;
        if (c.before) {
            ASSERT_TRUE(service.Install()) << c.name;
            cv::reg::Key parameters;
            ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, parameters), 0u);
            ASSERT_EQ(parameters.SetValue("PluginsFolder", c.before->type, c.before->data.data(),
                                          c.before->data.size()),
                      0u);
        }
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
    EXPECT_EQ(CNTService::Instance(), nullptr);
}

}  // namespace

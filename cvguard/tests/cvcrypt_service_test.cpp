#include <gtest/gtest.h>

#include <thread>

#include "cvguard/cvcrypt_service.h"
#include "cvguard/service_names.h"
#include "platform/base/tests/scoped_state_root.h"
#include "platform/registry/registry.h"

namespace {

struct ServerLog {
    std::string folder;
    bool started = false;
    bool stopped = false;
};

class FakeServer : public ICallServer {
public:
    FakeServer(ServerLog& log, bool canStart) : log_(log), canStart_(canStart) {}
    bool Start() override { return log_.started = canStart_; }
    void Stop() override { log_.stopped = true; }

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
}

TEST_F(CryptService, ServerThatCannotStartFailsTheRun) {
    ServerLog log;
    CCVCryptService service(Factory(log, false));
    EXPECT_FALSE(service.Run());
    EXPECT_FALSE(log.stopped);
}

TEST_F(CryptService, InstanceIsClearedWithTheService) {
    ServerLog log;
    { CCVCryptService service(Factory(log, true)); }
    EXPECT_EQ(CNTService::Instance(), nullptr);
}

}  // namespace

/*
 * Brings up a state root where system test steps run as ordinary users: a home folder owned by one
 * user, a shared logs folder, the service stack and the cipher host. Start does these in that
 * order, and the destructor undoes them after forced unmounts. As runs each step in a child under
 * a uid that logs to its own file, and Logs and ProgramLogs gather those files.
 */
#include "tests/system/user_programs.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/tool_process.h"
#include "rtlib/logger.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "volume/helpers/program_context.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string UserPrograms::Missing(std::initializer_list<const char*> tools) {
    // Loop-device needs are checked first, and only the first missing tool is named.
    if (std::string missing = cv::test::MissingForLoopDevices(); !missing.empty()) return missing;
    for (const char* tool : tools) {
        if (FindTool(tool).empty()) return std::string("needs ") + tool;
    }
    return {};
}

std::string UserPrograms::Start(const fs::path& root, uid_t user, std::vector<uid_t> users) {
    // Mode 0755 lets non-root children reach home and logs beneath the root.
    fs::permissions(root, fs::perms(0755));
    home_ = root / "home";
    fs::create_directories(home_);
    if (::chown(home_.c_str(), user, user) != 0) return "the home folder cannot be the user's";
    logs_ = root / "logs";
    fs::create_directories(logs_);
    // Mode 01777 lets each user's child create its own log, while the sticky bit keeps users from
    // removing each other's.
    fs::permissions(logs_, fs::perms(01777));
    users_ = std::move(users);
    // The machine's folder of named objects, as root's first logger makes it.
    CLogger first;
    first.Init(true, (logs_ / "0.log").string());
    stack_ = std::make_unique<ServiceStack>();
    // stack_ is already set here, so after a failure started() is true and the destructor still
    // runs its cleanup.
    if (!stack_->installed()) return "registering CVDRV and cvguard failed";
    if (stack_->Start() != win32::kSuccess) return "the services did not start\n" + stack_->Logs();
    if (Crypt_InitA((kDistFolder + "/CryptPlugins").c_str()) != CRYPT_OK) return "no cipher host";
    Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
    return {};
}

UserPrograms::~UserPrograms() {
    if (!stack_) return;
    // Sends 64 forced unmounts, from drive code 'C' through 'C'+63; results are ignored, so codes
    // with nothing mounted do not stop the loop.
    for (int code = 'C'; code <= 'C' + 63; ++code) {
        Control("\\\\.\\cvdrv", cvdrv::IOCTL_DISK_UNMOUNT_FORCED, {uint8_t(code)});
    }
    stack_.reset();
    Crypt_End();
}

uint32_t UserPrograms::As(uid_t uid, const std::function<uint32_t()>& body, int seconds,
                          const std::vector<gid_t>& groups) const {
    // Each uid writes its own "<uid>.log"; for example, uid 1000 writes logs/1000.log.
    const std::string log = (logs_ / (std::to_string(uid) + ".log")).string();
    return InChild(
        seconds,
        [&] {
            volume::ProgramLogger().Init(true, log);
            return body();
        },
        uid, groups);
}

std::string UserPrograms::ProgramLogs() const {
    std::string logs;
    for (const uid_t uid : users_) logs += Text(logs_ / (std::to_string(uid) + ".log"));
    // Root's log comes first, then the users in the order given to Start; a log that cannot be
    // opened adds nothing.
    return Text(logs_ / "0.log") + logs;
}

std::string UserPrograms::Logs() const {
    return (stack_ ? stack_->Logs() : std::string()) + "--- programs' logs\n" + ProgramLogs();
}

std::unique_ptr<UserProcess> HoldOpen(uid_t uid, const fs::path& file) {
    auto holder = std::make_unique<UserProcess>(uid, [file](const std::function<bool()>& stopping) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        while (!stopping()) ::usleep(10000);
        if (fd >= 0) ::close(fd);
        // Exit code 1 tells the caller the open failed.
        return fd >= 0 ? 0u : 1u;
    });
    ::usleep(200000);  // it has the file open by now
    return holder;
}

}  // namespace cv::system_test

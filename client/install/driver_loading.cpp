/*
 * Loads the disk driver once per process. Unless the program is the remote agent, it installs and
 * starts the driver and mount services, then opens the driver's device, waiting while the service
 * runs. Concurrent callers of LoadDrivers share one shared state: the first opens the device
 * without holding the lock, and the others wait for that run to end. DriverHandle then hands out
 * the device, and CipherHostInitialised reports whether the cipher plug-ins were initialised.
 */
#include "client/install/driver_loading.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "cvcipher/crypt_api.h"
#include "cvguard/plugins_folder.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/services/service_manager.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "client/install/service_install.h"

namespace cv::volume {
namespace {

constexpr const char* kDriverDevice = "\\\\.\\cvdrv";
constexpr const char* kDriverService = "cvdrv";
constexpr const char* kMountService = "cvguard";
constexpr std::string_view kAgentName = "cvnrcs";
constexpr auto kDeviceWait = std::chrono::seconds(10);

// The lock guards handle, running and runs; runs counts finished runs, so waiters can tell that
// the run they waited on has ended.
struct DriverState {
    std::mutex lock;
    std::condition_variable runEnded;
    std::unique_ptr<devio::DeviceHandle> handle;
    bool running = false;
    uint64_t runs = 0;  // runs ended
    std::atomic<bool> cipherHost{false};
};

DriverState& State() {
    static DriverState state;
    return state;
}

// The handle as the log shows it: invalid handles as all ones.
uint32_t HandleValue(const devio::DeviceHandle* handle) {
    // The log shows only the pointer's low 32 bits.
    return handle ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)) : 0xFFFFFFFFu;
}

// The driver is installed first, then the mount service if it is missing, then the plug-in folder
// is recorded. Only after that is the mount service started. A start failure is logged only for a
// service installed just now.
void RegisterAndStartServices() {
    InstallDriver(kDriverService, kDriverService, "CV Disk Driver");
    const bool installed = IsServiceInstalled(kMountService);
    if (!installed) {
        CV_LOG(ProgramLogger(), "%s service not installed, try install ans start it\n", kMountService);
        if (!InstallService(kMountService, MakeModulePath(kMountService))) {
            CV_LOG(ProgramLogger(), "InstallService failed\n");
        }
    }
    // Before the start: the service reads where its cipher plug-ins are as it starts.
    if (const uint32_t error = EnsurePluginsFolder(); error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "The plug-in folder of %s could not be recorded: %u\n", kMountService, error);
    }
    if (installed) {
        StartServiceByName(kMountService);
    } else if (!StartServiceByName(kMountService)) {
        CV_LOG(ProgramLogger(), "StartService failed.\n");
    }
}

bool DriverServiceRunning() {
    svc::ServiceStatus status;
    return svc::QueryStatus(kDriverService, status) == win32::kSuccess && status.currentState == svc::kRunning;
}

// The device. A driver host whose service was just started runs before its
// device is there: while the service runs, the device is waited for a while.
std::unique_ptr<devio::DeviceHandle> OpenDevice() {
    std::unique_ptr<devio::DeviceHandle> handle = devio::DeviceHandle::Open(kDriverDevice);
    const auto until = std::chrono::steady_clock::now() + kDeviceWait;
    // The device is retried every 20 ms for up to 10 s, but only while the driver service reports
    // running; otherwise the first failure returns at once.
    while (!handle && std::chrono::steady_clock::now() < until && DriverServiceRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        handle = devio::DeviceHandle::Open(kDriverDevice);
    }
    return handle;
}

std::unique_ptr<devio::DeviceHandle> OpenDriver() {
    CV_LOG(ProgramLogger(), "Loading drivers...\n");
    DriverState& state = State();
    Crypt_InitA(MakeModulePath("CryptPlugins").c_str());
    state.cipherHost = true;
    std::error_code ec;
    // If the executable's link cannot be read, the error code leaves an empty path, and the
    // program is not treated as the agent.
    const bool agentProgram = IsRemoteAgentProgram(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    if (!agentProgram) RegisterAndStartServices();
    std::unique_ptr<devio::DeviceHandle> handle = OpenDevice();
    CV_LOG(ProgramLogger(), "::Create file completed; driver: %08X\n", HandleValue(handle.get()));
    if (!handle && !agentProgram) {
        CV_LOG(ProgramLogger(), "Starting NTDriver...\n");
        if (StartServiceByName(kDriverService)) {
            CV_LOG(ProgramLogger(), "NTDriver started successfully\n");
            handle = OpenDevice();
        } else {
            CV_LOG(ProgramLogger(), "Failed to start NTDriver\n");
        }
    }
    CV_LOG(ProgramLogger(), "Completed, driver: %08X\n", HandleValue(handle.get()));
    return handle;
}

}  // namespace

bool IsRemoteAgentProgram(std::string_view programPath) {
    // The match is a case-insensitive suffix test, and the path must be longer than the name. So
    // "/usr/bin/cvnrcs" matches, but "cvnrcs" alone does not.
    return programPath.size() > kAgentName.size() &&
           EqualsNoCase(programPath.substr(programPath.size() - kAgentName.size()), kAgentName);
}

void LoadDrivers() {
    DriverState& state = State();
    std::unique_lock held(state.lock);
    if (state.handle) return;
    if (state.running) {
        const uint64_t run = state.runs;
        // Waiters wait for the run counter to change rather than for a handle, so they also return
        // when the open failed. A null handle then lets a later call try again.
        state.runEnded.wait(held, [&] { return state.runs != run; });
        return;
    }
    state.running = true;
    held.unlock();
    std::unique_ptr<devio::DeviceHandle> handle = OpenDriver();
    held.lock();
    state.handle = std::move(handle);
    state.running = false;
    ++state.runs;
    state.runEnded.notify_all();
}

// This opens a fresh device handle just to test for it, drops it at once, and leaves the shared
// state untouched.
bool ReachDriverHost() { return devio::DeviceHandle::Open(kDriverDevice) != nullptr; }

devio::DeviceHandle* DriverHandle() {
    DriverState& state = State();
    std::lock_guard held(state.lock);
    // Once set, the handle is never replaced, because LoadDrivers returns early while it exists,
    // so the pointer stays valid after the lock is released.
    return state.handle.get();
}

bool CipherHostInitialised() { return State().cipherHost; }

}  // namespace cv::volume

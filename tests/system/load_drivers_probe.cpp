// A program of the installation that needs the driver: LoadDrivers from
// several threads at once, as the management program's threads call it.
// Usage: load_drivers_probe <log file>. Exit 0 when every thread got the
// driver handle, 1 when none did, 2 when they disagree.
#include <atomic>
#include <thread>
#include <vector>

#include "volume/helpers/program_context.h"
#include "client/install/driver_loading.h"

int main(int argc, char** argv) {
    if (argc != 2) return 3;
    cv::volume::ProgramLogger().Init(true, argv[1]);
    constexpr int kThreads = 8;
    std::atomic<int> valid{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            cv::volume::LoadDrivers();
            if (cv::volume::DriverHandle() != nullptr) ++valid;
        });
    }
    for (auto& thread : threads) thread.join();
    if (!cv::volume::CipherHostInitialised()) return 3;
    return valid == kThreads ? 0 : valid == 0 ? 1 : 2;
}

#pragma once
// Starts a driver host under a fresh state root for one test and stops it by
// pid at the end, also when the test fails.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace cvdrv::testing {

class DriverHostProcess {
public:
    // `program`: the host executable. The driver log goes to <root>/cvdrv.log.
    explicit DriverHostProcess(const std::string& program);
    // Runs on the state root another host used (and leaves its removal to that one).
    DriverHostProcess(const std::string& program, const std::filesystem::path& root);
    ~DriverHostProcess();
    DriverHostProcess(const DriverHostProcess&) = delete;
    DriverHostProcess& operator=(const DriverHostProcess&) = delete;

    // True once the host answers opens of "\\.\cvdrv".
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& root() const { return root_; }
    bool Alive();
    // SIGTERM, then the exit status (-1 when it had to be killed).
    int Stop();
    // SIGKILL, as a crash would end it (without waiting for it to end).
    void Kill();
    // Waits for the host to end on its own; its exit status.
    int WaitExit();
    std::string LogText() const;

    // Runs another host on the same root; its exit status.
    int RunSecondInstance(const std::string& program) const;

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool ownsRoot_ = true;
    void Start(const std::string& program);
};

}  // namespace cvdrv::testing

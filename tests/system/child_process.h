#pragma once
// Steps of the system test that run in a child process: as another user, or
// where the step might hang (then the child is killed by its pid after a
// bounded wait instead of hanging the test), and the system's own tools.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cv::system_test {

inline constexpr uint32_t kChildTimedOut = 0xFFFFFFFF;
inline constexpr uid_t kNobody = 65534;

// body()'s result, computed in a child running as `uid` (0: as this process)
// with the supplementary `groups` (a member of "disk", say); kChildTimedOut
// when it had not finished after `seconds`.
uint32_t InChild(int seconds, const std::function<uint32_t()>& body, uid_t uid = 0,
                 const std::vector<gid_t>& groups = {});

// A child running `body` as `uid` in the background, for what must go on
// while the test does other things (a file held open, calls kept coming).
// `stopping` tells the body when to finish; the destructor stops it (by its
// pid, killed after `seconds`) and reaps it.
class UserProcess {
public:
    UserProcess(uid_t uid, const std::function<uint32_t(const std::function<bool()>& stopping)>& body,
                int seconds = 60);
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;
    // Asks the body to finish and waits; its result (kChildTimedOut when it had to be killed).
    uint32_t Finish();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;    // closed to ask the body to finish
    int result_ = -1;  // the body's result
    int seconds_;
    bool finished_ = false;
    uint32_t value_ = kChildTimedOut;
};

// Whether the process has ended: gone, or a zombie its parent has not reaped
// (all of it: no thread of it left).
bool HasEnded(pid_t pid);
// Waits up to `seconds` for the process to end; whether it did.
bool AwaitEnd(pid_t pid, int seconds);
// The process's resident memory (VmRSS) in bytes; 0 when it cannot be read.
size_t ResidentBytes(pid_t pid);

// Runs a program (searched in PATH); its exit code. Its standard output goes
// to `output` when given, else to this one's; its standard error likewise to
// `errors`.
int RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr, std::string* errors = nullptr);

}  // namespace cv::system_test

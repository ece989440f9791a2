#pragma once
// Steps of the system test that run in a child process: as another user, or
// where the step might hang (then the child is killed by its pid after a
// bounded wait instead of hanging the test), and the system's own tools.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cv::system_test {

inline constexpr uint32_t kChildTimedOut = 0xFFFFFFFF;
inline constexpr uid_t kNobody = 65534;

// body()'s result, computed in a child running as `uid` (0: as this process);
// kChildTimedOut when it had not finished after `seconds`.
uint32_t InChild(int seconds, const std::function<uint32_t()>& body, uid_t uid = 0);

// Runs a program (searched in PATH); its exit code. Its standard output goes
// to `output` when given, else to this one's.
int RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

}  // namespace cv::system_test

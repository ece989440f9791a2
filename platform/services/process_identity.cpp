#include "platform/services/process_identity.h"

#include <fstream>
#include <sstream>
#include <string>

namespace cv::svc::detail {

bool IdentifyProcess(pid_t pid, ProcessIdentity& out) {
    if (pid <= 0) return false;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return false;
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return false;
    // Field 22 (start time) is the 20th after the state field.
    std::string skip;
    for (int i = 0; i < 18; ++i) fields >> skip;
    uint64_t startTime = 0;
    if (!(fields >> startTime)) return false;
    out = {pid, startTime};
    return true;
}

bool IsAlive(const ProcessIdentity& process) {
    ProcessIdentity now;
    return IdentifyProcess(process.pid, now) && now.startTime == process.startTime;
}

}  // namespace cv::svc::detail

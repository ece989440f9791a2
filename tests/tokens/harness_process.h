#pragma once
// A token harness process of an installation, driven line by line; as this
// process's user or as another, optionally with a locked-memory limit or
// with a QApplication whose dialogs the commands answer. Ended
// at the end of the test (its input closed, then killed when it lingers).
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/tokens/token_installation.h"

namespace cv::token_test {

struct HarnessOptions {
    uid_t uid = 0;  // 0: as this process
    std::optional<rlim_t> lockedMemoryLimit;
    std::vector<std::pair<std::string, std::string>> environment = {};  // variables set for it
    std::string workingFolder = {};                                     // empty: this process's
    bool gui = false;                                                   // with a QApplication, offscreen
};
inline const HarnessOptions kWithGui{
    .uid = 0, .lockedMemoryLimit = std::nullopt, .environment = {}, .workingFolder = {}, .gui = true};

class HarnessProcess {
public:
    explicit HarnessProcess(const TokenInstallation& installation, HarnessOptions options = {});
    ~HarnessProcess();
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends a command and waits for its answer line; "" when none comes (the
    // process ended, or gave none within a minute).
    std::string Run(const std::string& command);
    // Sends a command whose answer Answer() collects later.
    void Send(const std::string& command);
    std::string Answer();
    void Kill();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Waits up to a minute for a dialog or box to show in a harness with a
// QApplication, one whose description (tests/support/dialog_driver.h) starts
// with expected when given; the last description seen.
std::string AwaitDialog(HarnessProcess& harness, const std::string& expected = "");

}  // namespace cv::token_test

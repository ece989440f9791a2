#pragma once
// The temporary folder of the session: TMPDIR, TMP and TEMP handed to the
// user's service manager (SetEnvironment) and to the session bus's activation
// environment (UpdateActivationEnvironment), so programs started from now on
// in this session get it. Nothing is written to a file, so it ends with the
// session; programs already running keep their own environment.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cv::scratch {

using EnvironmentAssignments = std::vector<std::pair<std::string, std::string>>;
// Hands the assignments to the session; false when nobody took them.
using EnvironmentPublisher = std::function<bool(const EnvironmentAssignments&)>;

// Replaces how the environment is published (tests); null restores the
// session-bus publisher.
void SetEnvironmentPublisher(EnvironmentPublisher publisher);

// Sets TMPDIR, TMP and TEMP to `folder` in the session (logged).
void PublishTemporaryFolder(const std::string& folder);

// The session-bus publisher: both calls on the session bus; false when the
// bus is missing or either call failed (each failure logged).
bool PublishOnSessionBus(const EnvironmentAssignments& assignments);

}  // namespace cv::scratch

#pragma once
// cvscratch run as a user the way the session starts it: no arguments, no
// display, no session bus, the user's folders in `home`, the temporary
// disk's settings written first into the user's hive.
#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "tests/system/user_programs.h"

namespace cv::system_test {

// The session's environment of a user whose home folder is `home`.
void ScratchUserEnvironment(const std::filesystem::path& home);

// Runs `settings` and then cvscratch as `uid`; cvscratch's exit status
// (200 when it did not exit).
uint32_t RunScratchAs(const UserPrograms& programs, uid_t uid, const std::filesystem::path& home,
                      const std::function<void()>& settings);

// The settings of a new temporary disk of `megabytes` on T: holding all five
// folders, its image at `image`.
void NewTempDiskSettings(const std::filesystem::path& image, uint32_t megabytes);

}  // namespace cv::system_test

#pragma once
// cvscratch run as a user the way the session starts it: no arguments, no
// display, no session bus, the user's folders in `home`, the temporary
// disk's settings written first into the user's hive.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/system/user_programs.h"

namespace cv::system_test {

// The session's environment of a user whose home folder is `home`.
void ScratchUserEnvironment(const std::filesystem::path& home);

// Runs `settings` and then cvscratch as `uid`; cvscratch's exit status
// (200 when it did not exit).
uint32_t RunScratchAs(const UserPrograms& programs, uid_t uid, const std::filesystem::path& home,
                      const std::function<void()>& settings);

// The arguments of the "Exec" key of a desktop entry file's "[Desktop
// Entry]" group, split as the desktop splits them (the file's escapes, then
// the quoting of the command line); empty when there is none.
std::vector<std::string> DesktopEntryCommand(const std::filesystem::path& entry);

// Runs the user's own session-start entry of the temporary disk program as
// the desktop does (its Exec line) as `uid`, with the session's environment
// and the X display `display` (empty: none); the program's exit status (200
// when it did not exit, 201 when the entry has no command).
uint32_t RunSessionStartAs(const UserPrograms& programs, uid_t uid, const std::filesystem::path& home,
                           const std::string& display);

// The settings of a new temporary disk of `megabytes` on T: holding all five
// folders, its image at `image`.
void NewTempDiskSettings(const std::filesystem::path& image, uint32_t megabytes);

}  // namespace cv::system_test

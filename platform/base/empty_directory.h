#pragma once
// Whether a directory, held by a descriptor (an O_PATH one too), has no
// entry besides "." and "..".
#include <system_error>

namespace cv {

// False with `error` set when it cannot be listed.
bool IsEmptyDirectory(int folder, std::error_code& error);

}  // namespace cv

#pragma once
// File names as the driver writes them ("\??\" or "\DosDevices\" followed by
// a DOS path, which here is an absolute POSIX path) and the POSIX path they
// stand for. Network paths ("\Device\Mup", "\\server") do not exist here.
#include <string>
#include <string_view>

namespace cv::kernel {

// False for anything but a prefixed absolute path.
bool NtPathToPosix(std::u16string_view ntPath, std::string& posixPath);

}  // namespace cv::kernel

#pragma once
// File names as the driver writes them ("\??\" or "\DosDevices\" followed by
// a DOS path, which here is an absolute POSIX path) and the POSIX path they
// stand for. Network paths ("\Device\Mup", "\\server") do not exist here.
#include <string>
#include <string_view>

namespace cv::kernel {

// False for anything but a prefixed absolute path.
bool NtPathToPosix(std::u16string_view ntPath, std::string& posixPath);

// Appends `bytes` to the file in one write, creating it (0644) when missing;
// false when it cannot be opened or written.
bool AppendToFile(std::u16string_view ntPath, std::string_view bytes);

}  // namespace cv::kernel

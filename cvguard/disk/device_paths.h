#pragma once
// The names the driver sends, turned into the paths the service opens, and
// what the service learns about the medium beneath them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// An image name: "\DosDevices\" or "\??\" in front of a POSIX path is dropped;
// a name that is then not absolute (drive letters, "\Device\Mup" network
// paths) has no file here: nullopt.
std::optional<std::string> ImagePathFromName(const std::string& name);

// A partition's name (cv::ResolveVolumePath): a volume name
// ("\\?\Volume{GUID}\" in any of its forms) names its partition's block
// device; otherwise "\??\" or "\\?\" in front of an absolute path is dropped.
std::optional<std::string> VolumePathFromName(const std::string& name);

// Bytes per sector of the device holding the file open as fd (or of the
// block device itself), 512 when it cannot be told.
uint32_t MediaSectorSize(int fd);

// The size in bytes of a block device or regular file opened as fd; false on failure.
bool DeviceSize(int fd, uint64_t& size);

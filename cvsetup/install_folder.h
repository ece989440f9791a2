#pragma once
// The installation folder the machine hive records (the default value of
// HKLM "SOFTWARE\Orvanta\Cryvane"), the main program in it, and the
// attribute word of a file as the installer sees it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace cv::setup {

inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;

// The folder value is read into a buffer of this size, terminator included.
inline constexpr size_t kFolderBufferSize = 260;

// The recorded folder: a string value (SZ or EXPAND_SZ) whose text, up to its
// first NUL or the end of its data, is an absolute path of 1 to 259 bytes.
// Missing, empty, too long, relative or not a string: no installation.
std::optional<std::filesystem::path> ReadInstallFolder();

// Records `folder` as the installation folder; the registry's result.
uint32_t WriteInstallFolder(const std::filesystem::path& folder);

// The main program of an installation folder.
std::filesystem::path MainProgramPath(const std::filesystem::path& folder);

// The attribute word of what `path` names, links followed: 0x10 a folder;
// 0x01 when its owner may not write it, 0x02 when its name begins with a
// dot; 0x20 when none of these applies. kInvalidAttributes when it does not
// exist (a dangling link included).
uint32_t FileAttributes(const std::filesystem::path& path);

}  // namespace cv::setup

#pragma once
// Small state files kept in a folder held open as a descriptor (the
// partitions' state folder): opened by name without following links, read
// whole, created whole (written under a temporary name, synced, renamed,
// the folder synced), rewritten in place and synced. Data moves through the
// process's file calls (platform/files/file_calls.h), so tests can cut them.
// Results are Win32 errors.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/files/whole_io.h"

namespace cv::volume::partition_files {

// The regular file `name` of the folder, with one link, never through a
// symbolic link; 2 when there is none, 5 for anything else at the name.
// With `owners` (a folder others may write), only a file of one of them is
// opened (detail::OpenTrustedEntry); 2 for anything else at the name.
uint32_t OpenStateFile(int folderFd, const std::string& name, bool write, UniqueFd& out,
                       std::span<const uid_t> owners = {});

// At most `limit` bytes of the file from its start; 13 when it holds more.
uint32_t ReadStateFile(int fd, size_t limit, std::vector<uint8_t>& out);

using files::ReadAllAt;
using files::WriteAllAt;

// The file `name` with exactly these bytes and `mode`, replacing any old one
// only once the new one is on stable storage. It is written under
// `temporaryName` (a name of the same folder) and renamed; without one, under
// `name` with ".new", where a file a cut run left is replaced. In a folder
// others may write, the caller names a temporary no one can hold in advance.
uint32_t CreateStateFileWhole(int folderFd, const std::string& name, std::span<const uint8_t> bytes, uint32_t mode,
                              const std::string& temporaryName = {});

// Writes the bytes at `offset` and makes them durable (fdatasync).
uint32_t RewriteInPlace(int fd, std::span<const uint8_t> bytes, uint64_t offset);

}  // namespace cv::volume::partition_files

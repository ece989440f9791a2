/*
 * Stores and reads the two run files of a service: a raw binary status record and a text line
 * holding pid and start time. Both writes go through WriteAtomically, so a reader sees either the
 * old file or the new one. ReadRunState merges the two files. A missing status keeps the defaults
 * with the registered type, and a recorded process that is not alive turns the status to stopped.
 */
#include "platform/services/run_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_paths.h"

namespace cv::svc::detail {
namespace {

// Returns a Win32 error. The temporary name carries the pid, so two processes writing the same
// record use different files.
uint32_t WriteAtomically(const std::filesystem::path& path, const void* data, size_t size) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string temp = path.string() + ".tmp" + std::to_string(::getpid());
    // O_TRUNC empties a leftover temporary file of the same pid.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    const bool written = ::write(fd, data, size) == ssize_t(size);
    // errno is saved before close, which may change it.
    const int err = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        // When the write failed, its saved errno is reported; when the rename failed, the rename's
        // errno is reported.
        return Win32ErrorFromErrno(written ? errno : err);
    }
    return win32::kSuccess;
}

bool ReadStatusRecord(std::string_view name, ServiceStatus& out) {
    std::ifstream file(ServiceRunDir(name) / "status", std::ios::binary);
    ServiceStatus status;
    // A file shorter than the record fails the read and counts as no record; the bytes are taken
    // as they are, with no check of their values.
    if (!file.read(reinterpret_cast<char*>(&status), sizeof status)) return false;
    out = status;
    return true;
}

bool ReadProcessRecord(std::string_view name, ProcessIdentity& out) {
    std::ifstream file(ServiceRunDir(name) / "process");
    long long pid = 0;
    unsigned long long startTime = 0;
    // For example, "1234 567890" gives pid 1234 and start time 567890. A pid of 0 or below counts
    // as no record.
    if (!(file >> pid >> startTime) || pid <= 0) return false;
    out = {pid_t(pid), startTime};
    return true;
}

}  // namespace

uint32_t WriteStatusRecord(std::string_view name, const ServiceStatus& status) {
    return WriteAtomically(ServiceRunDir(name) / "status", &status, sizeof status);
}

uint32_t WriteProcessRecord(std::string_view name, const ProcessIdentity& process) {
    const std::string text = std::to_string(process.pid) + " " + std::to_string(process.startTime) + "\n";
    return WriteAtomically(ServiceRunDir(name) / "process", text.data(), text.size());
}

RunState ReadRunState(std::string_view name, uint32_t registeredType) {
    RunState state;
    // This is set before the read, so a service with no status file still reports its registered
    // type.
    state.status.serviceType = registeredType;
    const bool reported = ReadStatusRecord(name, state.status);
    state.alive = ReadProcessRecord(name, state.process) && IsAlive(state.process);
    if (!state.alive) {
        // Only a status that last said something other than stopped marks the end as an abort; a
        // missing or already-stopped status keeps its exit code.
        const bool endedUnreported = reported && state.status.currentState != kStopped;
        state.status.currentState = kStopped;
        state.status.controlsAccepted = 0;
        state.status.checkPoint = 0;
        state.status.waitHint = 0;
        if (endedUnreported) state.status.win32ExitCode = kErrorProcessAborted;
        // The identity is cleared, so a stopped service shows pid 0.
        state.process = {};
    }
    return state;
}

}  // namespace cv::svc::detail

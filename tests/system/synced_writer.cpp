/*
 * Forks a child that writes numbered files, fsyncs each file and then its folder, and sends each
 * finished index down a pipe. The parent reads those indexes as acknowledgements and, once the
 * child has ended, keeps the exit status, which carries the errno of the child's first failure.
 * Both sides compute a file's bytes from its index alone, so LostFiles can reread the acknowledged
 * files and compare them without any saved copy.
 */
#include "tests/system/synced_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

namespace cv::system_test {
namespace {

// FileOf(folder, 7) gives folder/f7.bin; the child and LostFiles both name files through it.
std::filesystem::path FileOf(const std::filesystem::path& folder, uint32_t index) {
    return folder / ("f" + std::to_string(index) + ".bin");
}

// Loops over short writes and retries on EINTR; a zero or failed write returns false and leaves
// errno for the caller.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The child: files until the first error, whose errno is its exit code.
[[noreturn]] void WriteUntilFailure(const std::filesystem::path& folder, uint32_t index, int acks) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The child leaves through _exit, so the copied parent's atexit handlers and static
    // destructors never run in it.
    if (dir < 0) ::_exit(errno);
    for (;; ++index) {
        const int fd = ::open(FileOf(folder, index).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(errno);
        // An errno of 0 is turned into EIO, so a failed file never ends the child with status 0.
        if (!WriteAll(fd, WrittenContents(index)) || ::fsync(fd) != 0) ::_exit(errno != 0 ? errno : EIO);
        // Syncing the folder makes the new name durable before the index is acknowledged.
        if (::close(fd) != 0 || ::fsync(dir) != 0) ::_exit(errno);
        // Each acknowledgement is the 4-byte index in host byte order; a short write ends the
        // child with EPIPE.
        if (::write(acks, &index, sizeof index) != sizeof index) ::_exit(EPIPE);
    }
}

}  // namespace

std::vector<uint8_t> WrittenContents(uint32_t index) {
    // For index 20: 48 * 1024 + (20 % 17) * 4096 + 20 % 511 = 49152 + 12288 + 20 = 61460 bytes.
    std::vector<uint8_t> bytes(48 * 1024 + (index % 17) * 4096 + index % 511);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(index * 131 + i * 7 + (i >> 11));
    return bytes;
}

SyncedWriter::SyncedWriter(const std::filesystem::path& folder, uint32_t first) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // In the child WriteUntilFailure never returns, so the parent-side lines below run only in the
    // parent.
    if (pid_ == 0) {
        ::close(pipe[0]);
        WriteUntilFailure(folder, first, pipe[1]);
    }
    ::close(pipe[1]);
    acks_ = pipe[0];
}

SyncedWriter::~SyncedWriter() {
    // Only a child not yet reaped is killed; WaitForEnd then reaps it and reads any
    // acknowledgements left in the pipe.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        WaitForEnd(10);
    }
    if (acks_ >= 0) ::close(acks_);
}

bool SyncedWriter::Collect(int ms) {
    pollfd ready{acks_, POLLIN, 0};
    // A poll error still returns true while the pipe is open, so callers keep waiting; a timeout
    // leaves revents at 0 and also returns true.
    if (acks_ < 0 || ::poll(&ready, 1, ms) < 0) return acks_ >= 0;
    if (ready.revents == 0) return true;
    uint32_t index = 0;
    const ssize_t n = ::read(acks_, &index, sizeof index);
    // A read of 0 bytes means the child's end is closed; the pipe is closed here, and every later
    // call returns false.
    if (n != sizeof index) {
        ::close(acks_);
        acks_ = -1;
        return false;
    }
    acknowledged_.push_back(index);
    return true;
}

bool SyncedWriter::WaitForAcknowledged(size_t count, int seconds) {
    // The count is on top of the acknowledgements already collected, so successive waits add up.
    const size_t wanted = acknowledged_.size() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (acknowledged_.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        // A false Collect means the writer has ended, so no more acknowledgements can come.
        if (!Collect(100)) return false;
    }
    return acknowledged_.size() >= wanted;
}

int SyncedWriter::WaitForEnd(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (status_ < 0 && pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        Collect(20);  // acknowledgements that came before the end still count
        int status = 0;
        // WNOHANG lets the loop keep reading acknowledgements while it polls for the child's end.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The writer's end is closed: what it sent last is read until the end of the pipe.
            while (Collect(0)) {
            }
            // A killed child is reported as 128 plus the signal, so SIGKILL gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return status_;
}

size_t LostFiles(const std::filesystem::path& folder, const std::vector<uint32_t>& acknowledged) {
    size_t lost = 0;
    for (const uint32_t index : acknowledged) {
        std::ifstream in(FileOf(folder, index), std::ios::binary);
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), {});
        // A missing file reads as empty, which never matches, since every written file is at least
        // 48 KiB.
        lost += stored == WrittenContents(index) ? 0 : 1;
    }
    return lost;
}

bool InUninterruptibleSleep(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The search goes back to the last ')' because the command name in parentheses may itself hold
    // spaces or ')'; in "812 (cvguard) D 1 ..." the state is two characters after it.
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'D';
}

}  // namespace cv::system_test

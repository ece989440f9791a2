/*
 * Starts a system tool with posix_spawn, never through a shell, and waits for it to end. RunTool
 * sets the child's standard streams, closes its other descriptors and gives it a fixed
 * environment. With capture it drains a pipe holding the tool's output and error, then reports the
 * exit status. FindTool turns a bare tool name into the absolute path that RunTool requires.
 */
#include "platform/mountmgr/tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/unique_fd.h"

namespace cv {
namespace {

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

// Owns the file actions of one spawn.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reads until end of file or an error, keeping at most limit bytes in out and reading the rest
// only to discard it. Example: with limit 10 and out holding 7, a read of 5 keeps 3 and later
// reads keep 0.
void ReadAll(int fd, size_t limit, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const size_t keep = out.size() < limit ? std::min(limit - out.size(), size_t(n)) : 0;
        out.append(buffer, keep);
    }
}

}  // namespace

std::error_code RunTool(const std::vector<std::string>& argv, bool capture, size_t limit, ToolRun& run) {
    // Cleared first, so a failed start leaves exit_status at -1 and no output.
    run = ToolRun{};
    // posix_spawn does no PATH search, so a relative argv[0] would be resolved against the
    // daemon's working folder; only absolute paths are accepted.
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/') return Errno(EINVAL);
    UniqueFd read_end, write_end;
    if (capture) {
        int ends[2];
        // O_CLOEXEC keeps both ends out of other children. The child's dup2 onto descriptors 1 and
        // 2 gives copies without that flag.
        if (::pipe2(ends, O_CLOEXEC) != 0) return Errno(errno);
        read_end.Reset(ends[0]);
        write_end.Reset(ends[1]);
    }
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
        ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 2);
    } else {
        ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    }
    // A daemon's descriptors stay its own: the tool (and a FUSE driver that
    // stays behind) gets none of them.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char* environment[] = {path, locale, nullptr};

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environment);
    // The parent's write end must be closed before reading, or the pipe never reaches end of file.
    // It is also closed when spawning failed.
    write_end.Reset();
    if (spawned != 0) return Errno(spawned);
    // Output is read to the end before waiting, so a tool that writes more than the pipe holds
    // cannot block against this wait.
    if (capture) ReadAll(read_end.get(), limit, run.output);
    int status = 0;
    // Retried only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {};
}

std::string FindTool(const std::string& name) {
    // The first folder, in this order, holding a file of that name executable by the caller wins.
    for (const char* folder : {"/sbin", "/usr/sbin", "/bin", "/usr/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

}  // namespace cv

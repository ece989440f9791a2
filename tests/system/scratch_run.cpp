/*
 * Runs the cvscratch program, and the command its session autostart entry names, as another user
 * with a scratch home; it also writes the settings for a new temporary disk. Each run goes through
 * UserPrograms::As with a lambda. Inside, ScratchUserEnvironment first points HOME and the XDG
 * config and data folders at the scratch home and unsets cache, temp, session bus and display
 * variables. The command then runs in a forked child, and its exit status comes back as the
 * result. RunSessionStartAs takes the Exec line of the autostart entry in that home, resolves its
 * escapes and splits it into arguments.
 */
#include "tests/system/scratch_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {

void ScratchUserEnvironment(const std::filesystem::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // Unsetting these keeps the test process's own values from reaching the programs run as the
    // scratch user.
    for (const char* name :
         {"XDG_CACHE_HOME", "TMPDIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        ::unsetenv(name);
    }
}

namespace {

// Runs the command and waits; its exit status, 200 when it did not exit.
uint32_t RunAndWait(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    // execv takes non-const pointers. The strings stay alive in command until the child has
    // exec'd, because the parent waits.
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A fork failure, a failed wait and death by a signal all come back as 200.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 200;
    return static_cast<uint32_t>(WEXITSTATUS(status));
}

// A value's escapes of the Desktop Entry format (\s \n \t \r \\).
std::string Unescaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone trailing backslash is copied as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        // Any other escaped character stands for itself: "a\sb" gives "a b" and "\\" gives one
        // backslash.
        out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return out;
}

// A command line's arguments: blanks part them; inside double quotes a
// backslash keeps the next character.
std::vector<std::string> SplitCommand(const std::string& line) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else {
                // Inside quotes a backslash copies the next character literally. So "\"/opt/my
                // prog\" -x" splits into "/opt/my prog" and "-x".
                current += c == '\\' && i + 1 < line.size() ? line[++i] : c;
            }
        } else if (c == ' ' || c == '\t') {
            // Runs of blanks make no empty arguments. A bare pair of quotes still makes one,
            // because the quote sets inArgument.
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == '"') {
                quoted = true;
            } else {
                current += c;
            }
        }
    }
    // An unclosed quote still yields the argument read so far.
    if (inArgument) arguments.push_back(current);
    return arguments;
}

}  // namespace

uint32_t RunScratchAs(const UserPrograms& programs, uid_t uid, const std::filesystem::path& home,
                      const std::function<void()>& settings) {
    return programs.As(uid, [&]() -> uint32_t {
        ScratchUserEnvironment(home);
        settings();
        return RunAndWait({cv::testing::DistDir() + "/cvscratch"});
    });
}

std::vector<std::string> DesktopEntryCommand(const std::filesystem::path& entry) {
    std::ifstream in(entry);
    bool inEntryGroup = false;
    for (std::string line; std::getline(in, line);) {
        // Any group header switches the state, so only lines in the [Desktop Entry] group count,
        // and its first Exec= line wins. Escapes are resolved before splitting, so a \s becomes a
        // blank that the split then sees.
        if (line.starts_with("[")) inEntryGroup = line == "[Desktop Entry]";
        if (inEntryGroup && line.starts_with("Exec=")) return SplitCommand(Unescaped(line.substr(5)));
    }
    // A missing file or a missing Exec line gives an empty command, which RunSessionStartAs
    // reports as 201.
    return {};
}

uint32_t RunSessionStartAs(const UserPrograms& programs, uid_t uid, const std::filesystem::path& home,
                           const std::string& display) {
    return programs.As(uid, [&]() -> uint32_t {
        ScratchUserEnvironment(home);
        // DISPLAY is set after ScratchUserEnvironment, because that call unsets it.
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        const std::vector<std::string> command = DesktopEntryCommand(home / ".config/autostart/cvscratch.desktop");
        return command.empty() ? 201 : RunAndWait(command);
    });
}

void NewTempDiskSettings(const std::filesystem::path& image, uint32_t megabytes) {
    volume::SetTemp(true);
    volume::SetTempOldDisk(0);
    volume::SetTempSize(megabytes);
    volume::SetTempFileName(image.string());
    volume::SetTempDriveFolder("T:");
    // Folder indices 0 through 4 are all marked redirected.
    for (uint32_t i = 0; i < 5; ++i) volume::SetFolderRedirected(i, true);
}

}  // namespace cv::system_test

/*
 * Runs a pcscd of the tests' own and the programs around it. The constructor checks for root and
 * for the installed pcscd and vpcd driver, picks two free loopback ports, writes a reader
 * configuration naming the first, and starts pcscd through a shell that first bind-mounts
 * <root>/pcscd over /run/pcscd inside a private mount namespace. Start forks and execs every
 * program with its output appended to a log, and End stops one by its pid, leaving -1 behind.
 * skipReason_ stays empty only when pcscd's socket appeared.
 */
#include "tests/tokens/pcscd_stack.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/private_mounts.h"
#include "tests/tokens/token_installation.h"
#include "tests/support/build_paths.h"

namespace cv::token_test {

namespace {

// Checked for reading before anything starts, and named as LIBPATH in the reader configuration.
constexpr const char* kDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr const char* kPcscd = "/usr/sbin/pcscd";

// A port nobody listens on, and the one after it (the driver's second slot).
uint16_t FreePortPair() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        uint16_t port = 0;
        if (::bind(first, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(first, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
            const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            address.sin_port = htons(static_cast<uint16_t>(port + 1));
            // The 0xFFFF check short-circuits before the bind, because port + 1 would wrap to 0 in
            // a uint16_t (65535 + 1 becomes 0).
            if (port == 0xFFFF || ::bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) port = 0;
            ::close(second);
        }
        ::close(first);
        if (port != 0) return port;
    }
    return 0;
}

// Starts a program with its output in the log file; its pid.
// `ownMounts`: the program runs in a mount namespace of its own.
pid_t Start(const std::vector<std::string>& arguments, const std::filesystem::path& log,
            const std::vector<std::string>& environment = {}, bool ownMounts = false) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, a true result from EnterPrivateMountNamespace ends it with status 126,
        // before the log is opened.
        if (ownMounts && cv::testing::EnterPrivateMountNamespace()) ::_exit(126);
        // Output is appended, so runs pile up in one file; Raw removes its file first for this
        // reason.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // putenv runs after fork, so only the child's environment changes.
        for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Sends SIGTERM, then checks every 100 ms for up to 50 tries (about five seconds) before SIGKILL.
// Resetting pid to -1 makes repeated calls do nothing, as when PullCard is followed by the
// destructor.
void End(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int tenth = 0; tenth < 50; ++tenth) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

PcscdStack::PcscdStack(const std::filesystem::path& root) : root_(root) {
    if (::geteuid() != 0) {
        skipReason_ = "pcscd of the test's own needs root (a mount namespace)";
        return;
    }
    if (::access(kPcscd, X_OK) != 0 || ::access(kDriver, R_OK) != 0) {
        skipReason_ = "pcscd or vsmartcard-vpcd is not installed";
        return;
    }
    // The configuration is written even when no port was found, and the skip is set only
    // afterwards.
    port_ = FreePortPair();
    std::error_code error;
    std::filesystem::create_directories(root_ / "pcscd", error);
    std::filesystem::create_directories(root_ / "reader.conf.d", error);
    // The mount point; pcscd's own folder on machines whose pcscd never ran.
    std::filesystem::create_directories("/run/pcscd", error);
    // CHANNELID is the chosen port, which InsertCard also hands to vicc_card.
    std::ofstream(root_ / "reader.conf.d" / "vpcd") << "FRIENDLYNAME \"Athena ASEDrive IIIe USB\"\n"
                                                    << "DEVICENAME /dev/null:" << port_ << "\n"
                                                    << "LIBPATH " << kDriver << "\n"
                                                    << "CHANNELID " << port_ << "\n";
    if (port_ == 0) {
        skipReason_ = "no free port for the virtual reader";
        return;
    }
    // $1 and $2 are the arguments after "sh" ($0). exec makes pcscd replace the shell, so pcscd_
    // is pcscd's own pid and End signals pcscd itself.
    const std::string script =
        "mount --bind \"$1\" /run/pcscd && exec " + std::string(kPcscd) + " --foreground --error -c \"$2\"";
    pcscd_ = Start({"/bin/sh", "-c", script, "sh", (root_ / "pcscd").string(), (root_ / "reader.conf.d").string()},
                   root_ / "pcscd.log", {}, true);
    // The predicate reaps pcscd if it has exited, and stops the wait once pcscd has ended or
    // pcscd.comm has appeared.
    WaitFor([&] {
        if (::waitpid(pcscd_, nullptr, WNOHANG) == pcscd_) pcscd_ = -1;  // it ended
        return pcscd_ < 0 || std::filesystem::exists(root_ / "pcscd" / "pcscd.comm");
    });
    // Checked again because the wait may have given up.
    if (pcscd_ < 0 || !std::filesystem::exists(root_ / "pcscd" / "pcscd.comm")) {
        skipReason_ = "pcscd did not start in its own mount namespace";
        End(pcscd_);
    }
}

// The card is ended before pcscd.
PcscdStack::~PcscdStack() {
    PullCard();
    StopPcscd();
}

std::pair<std::string, std::string> PcscdStack::ClientVariable() const {
    // The folder bound over /run/pcscd, so clients outside the namespace find the socket there.
    return {"PCSCLITE_CSOCK_NAME", (root_ / "pcscd" / "pcscd.comm").string()};
}

void PcscdStack::InsertCard(const std::vector<std::string>& options) {
    End(card_);
    std::vector<std::string> arguments{cv::testing::TestBinDir() + "/vicc_card", std::to_string(port_)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    card_ = Start(arguments, root_ / "vicc.log");
}

void PcscdStack::PullCard() { End(card_); }

void PcscdStack::StopPcscd() { End(pcscd_); }

// Blocks until pcsc_raw ends, then reads its output lines.
std::vector<std::string> PcscdStack::Raw(const std::string& reader, const std::vector<std::string>& commands) const {
    const auto [name, value] = ClientVariable();
    std::vector<std::string> arguments{cv::testing::TestBinDir() + "/pcsc_raw", reader};
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    const std::filesystem::path output = root_ / "pcsc_raw.out";
    std::filesystem::remove(output);
    pid_t raw = Start(arguments, output, {name + "=" + value});
    ::waitpid(raw, nullptr, 0);
    std::ifstream in(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace cv::token_test

// Time from the start of cvscratch to a ready temporary disk (mounted,
// formatted, the five folders moved), run as a user under a state root of
// its own with the driver host and the mount service, for a 64 MiB and a
// 1 GiB disk, split into phases by the times of the program's log lines;
// beside the plain equivalent measured in the same run: fallocate, mkfs.ext4
// and a loop mount of a file of the same size.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/mount_client.h"
#include "tests/system/scratch_run.h"
#include "tests/system/user_programs.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::system_test;

constexpr uid_t kUser = 61531;
constexpr double kReadyTargetSeconds = 3.0;  // for 1 GiB

// The phases by the log line that starts each, in order.
constexpr const char* kPhases[][2] = {
    {"restore", "Restoring default paths..."}, {"image", "Creating the image..."},    {"mount", "Mounting the image"},
    {"format", "Formatting the image"},        {"folders", "Redirecting folders..."},
};

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seconds of the day of the log line holding `text` ("dd/mm hh:mm:ss.mmm"
// at its start); -1 when there is none.
double LineTime(const std::string& log, const char* text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    int day = 0, month = 0, hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(log.c_str() + start, "%d/%d %d:%d:%lf", &day, &month, &hours, &minutes, &seconds) != 5) return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plain equivalent: a file allocated, formatted and loop-mounted.
double PlainSeconds(const fs::path& folder, uint64_t bytes) {
    const fs::path file = folder / "plain.img", target = folder / "plain";
    fs::create_directories(target);
    const auto start = std::chrono::steady_clock::now();
    const std::string commands = "fallocate -l " + std::to_string(bytes) + " '" + file.string() +
                                 "' && mkfs.ext4 -q -F '" + file.string() + "' && mount -o loop,nosuid,nodev '" +
                                 file.string() + "' '" + target.string() + "'";
    if (std::system(commands.c_str()) != 0) return -1;
    const double seconds = Since(start);
    ::umount2(target.c_str(), MNT_DETACH);
    fs::remove(file);
    return seconds;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "tempdisk_bench needs root (the driver host, loop devices)\n");
        return 1;
    }
    if (const std::string missing = UserPrograms::Missing({"mkfs.ext4", "fallocate"}); !missing.empty()) {
        std::fprintf(stderr, "tempdisk_bench: %s\n", missing.c_str());
        return 1;
    }
    cv::test::ScopedStateRoot root;
    UserPrograms programs;
    if (const std::string failed = programs.Start(root.path(), kUser, {kUser}); !failed.empty()) {
        std::fprintf(stderr, "tempdisk_bench: %s\n", failed.c_str());
        return 1;
    }
    cv::test::MakeRuntimeFolder(kUser);
    const fs::path log = root.path() / "logs" / "scratch.log";
    cv::reg::Key logging;
    cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKey, logging);
    logging.SetString("Temp handler", log.string());
    const fs::path home = programs.home(), image = home / "temp.img";

    std::printf("%-8s %8s %8s %8s %8s %8s %9s %9s %7s\n", "disk", "restore", "image", "mount", "format", "folders",
                "ready s", "plain s", "ratio");
    bool met = true;
    for (const uint32_t megabytes : {64u, 1024u}) {
        fs::remove(log);
        const auto start = std::chrono::steady_clock::now();
        const uint32_t status = RunScratchAs(programs, kUser, home, [&] { NewTempDiskSettings(image, megabytes); });
        const double ready = Since(start);
        const std::string text = Text(log);
        if (status != 0 || text.find("Disk successfully created") == std::string::npos) {
            std::fprintf(stderr, "cvscratch did not make the disk (status %u):\n%s\n", status, text.c_str());
            return 1;
        }
        std::printf("%-8s", (std::to_string(megabytes) + " MiB").c_str());
        const double end = LineTime(text, "Redirecting the folder <Recent>");
        for (size_t i = 0; i < std::size(kPhases); ++i) {
            const double from = LineTime(text, kPhases[i][1]);
            const double to = i + 1 < std::size(kPhases) ? LineTime(text, kPhases[i + 1][1]) : end;
            std::printf(" %8.3f", from >= 0 && to >= from ? to - from : -1.0);
        }
        const double plain = PlainSeconds(root.path(), uint64_t(megabytes) << 20);
        std::printf(" %9.3f %9.3f %7.2f\n", ready, plain, plain > 0 ? ready / plain : 0.0);
        if (megabytes == 1024 && ready > kReadyTargetSeconds) met = false;
        programs.As(kUser, [] { return Dismount('T', true); });
        fs::remove(image);
    }
    std::printf("target: ready within %.0f s for 1 GiB: %s\n", kReadyTargetSeconds, met ? "met" : "NOT met");
    return 0;
}

/*
 * Makes sparse GPT disk files with sgdisk and attaches them to loop devices with partition
 * scanning. MakeGptDisk produces the file that a ScannedLoop then attaches. The ScannedLoop keeps
 * the device name it was given and detaches that device in its destructor. KernelShowsPartitions
 * looks in sysfs for the device's first partition.
 */
#include "tests/system/scanned_loop.h"

#include <fstream>

#include "tests/system/child_process.h"

namespace cv::system_test {

namespace fs = std::filesystem;

bool MakeGptDisk(const fs::path& file, const std::vector<std::string>& guids) {
    fs::create_directories(file.parent_path());
    { std::ofstream(file).flush(); }
    fs::resize_file(file, kGptDiskBytes);
    std::vector<std::string> arguments{"sgdisk"};
    for (size_t i = 0; i < guids.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        // The first partition starts at sector 2048 and later ones at 0, which lets sgdisk take
        // the next free start. For example, two GUIDs give "-n 1:2048:+20M -u 1:<first> -n
        // 2:0:+20M -u 2:<second>".
        const std::string start = i == 0 ? "2048" : "0";
        arguments.insert(arguments.end(),
                         {"-n", number + ":" + start + ":+" + std::to_string(kGptPartitionBytes >> 20) + "M", "-u",
                          number + ":" + guids[i]});
    }
    arguments.push_back(file.string());
    std::string quiet;
    // Standard output and error both land in one discarded string; only the exit code decides the
    // result.
    return RunProgram(arguments, &quiet, &quiet) == 0;
}

ScannedLoop::ScannedLoop(const fs::path& file) {
    std::string out, errors;
    if (RunProgram({"losetup", "-P", "-f", "--show", file.string()}, &out, &errors) == 0) {
        // Only the first line of losetup's output is kept. On failure device_ stays empty, and the
        // destructor then detaches nothing.
        device_ = out.substr(0, out.find('\n'));
    }
}

ScannedLoop::~ScannedLoop() {
    if (!device_.empty()) RunProgram({"losetup", "-d", device_});
}

bool ScannedLoop::KernelShowsPartitions() const {
    const std::string name = fs::path(device_).filename();
    // For "/dev/loop3" this checks "/sys/block/loop3/loop3p1"; an empty device always gives false.
    return !device_.empty() && fs::exists(fs::path("/sys/block") / name / (name + "p1"));
}

}  // namespace cv::system_test

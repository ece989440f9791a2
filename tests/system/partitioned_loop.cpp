/*
 * Makes GPT disk files with sgdisk and attaches them to loop devices whose partitions are shown,
 * with their nodes handed to group "disk". The constructor runs Start, which stops at the first
 * failed step and stores that step's reason in missing_. Start attaches the device, saves the stat
 * of its node, and gives that node to "disk". It then adds the partitions and gives each shown
 * partition's node to "disk". The destructor gives the whole device's node back its saved owner
 * and mode.
 */
#include "tests/system/partitioned_loop.h"

#include <grp.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "tests/system/child_process.h"

namespace cv::system_test {

namespace fs = std::filesystem;

namespace {

// As udev gives block devices: members of "disk" may read and write it.
bool GiveToDiskGroup(const fs::path& node) {
    const group* disk = ::getgrnam("disk");
    // The node goes to root with the group's gid and mode 0660, and the result is false if the
    // group is unknown or if either call fails.
    return disk != nullptr && ::chown(node.c_str(), 0, disk->gr_gid) == 0 && ::chmod(node.c_str(), 0660) == 0;
}

}  // namespace

bool MakeGptDisk(const fs::path& file, const std::vector<std::string>& guids) {
    fs::create_directories(file.parent_path());
    { std::ofstream(file).flush(); }
    fs::resize_file(file, kGptDiskBytes);
    std::vector<std::string> arguments{"sgdisk"};
    for (size_t i = 0; i < guids.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        // Only the first partition starts at sector 2048, and a start of "0" lets sgdisk take the
        // next free sector, so two GUIDs give "-n 1:2048:+20M -u 1:<guid0> -n 2:0:+20M -u
        // 2:<guid1>".
        const std::string start = i == 0 ? "2048" : "0";
        arguments.insert(arguments.end(),
                         {"-n", number + ":" + start + ":+" + std::to_string(kGptPartitionBytes >> 20) + "M", "-u",
                          number + ":" + guids[i]});
    }
    arguments.push_back(file.string());
    std::string quiet;
    // Both streams go into one string that is then dropped, and only exit status 0 counts as made.
    return RunProgram(arguments, &quiet, &quiet) == 0;
}

PartitionedLoop::PartitionedLoop(const fs::path& file) : missing_(Start(file)) {}

std::string PartitionedLoop::Start(const fs::path& file) {
    if (const std::error_code error = LoopDevice::Attach(file, false, &loop_))
        return "no loop device: " + error.message();
    // The stat comes before GiveToDiskGroup changes the node, so that the destructor can restore
    // what the node was.
    if (::stat(loop_.Path().c_str(), &node_) != 0) return "no node " + loop_.Path().string();
    if (!GiveToDiskGroup(loop_.Path())) return "the group \"disk\" cannot have " + loop_.Path().string();
    if (std::string why = partitions_.Add(loop_.Fd(), loop_.Path()); !why.empty()) return why;
    // devtmpfs makes a partition's node as the kernel adds it.
    for (const int number : partitions_.Shown()) {
        if (!GiveToDiskGroup(Partition(number))) return "no node " + Partition(number) + " for \"disk\"";
    }
    return {};
}

PartitionedLoop::~PartitionedLoop() {
    // The partitions go with `partitions_`, then the device with `loop_`.
    if (node_.st_mode == 0) return;
    if (::chown(loop_.Path().c_str(), node_.st_uid, node_.st_gid) != 0 ||
        ::chmod(loop_.Path().c_str(), node_.st_mode & 07777) != 0) {
        std::cerr << "the modes of " << loop_.Path() << " cannot be given back\n";
    }
}

}  // namespace cv::system_test

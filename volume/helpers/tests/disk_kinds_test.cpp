// File-system kinds of real disks: loop devices with ext4 (the kernel's
// driver) and FAT16 and FAT32 (the FUSE driver fusefat: this kernel has no
// FAT driver). Needs root, loop devices, FUSE and the mkfs tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "volume/helpers/disk_info.h"

// The process environment, passed to posix_spawnp so that child programs see the test's PATH and
// variables.
extern char** environ;

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// Runs a program found on the path, its output thrown away; its exit status
// or -1.
int Run(std::vector<std::string> args, std::string* output = nullptr) {
    // A file named after this process receives the child's standard output; standard error goes to
    // /dev/null.
    const fs::path out = fs::temp_directory_path() / ("cvkinds-out." + std::to_string(::getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv points into args, which is taken by value so that its strings are writable and live
    // until the spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A failed spawn or wait gives -1 without reading the output.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (output != nullptr) {
        FILE* file = std::fopen(out.c_str(), "r");
        char line[256] = {};
        // Only the first line, at most 255 bytes, is kept, which is enough for a device name; when
        // the file cannot be read, output keeps its earlier value.
        if (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) *output = line;
        if (file != nullptr) std::fclose(file);
        while (!output->empty() && output->back() == '\n') output->pop_back();
    }
    fs::remove(out);
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// command -v is a shell builtin, so it runs under sh; status 0 means the tool is on the path.
bool HaveTool(const char* name) { return Run({"sh", "-c", std::string("command -v ") + name}) == 0; }

// An image on a loop device, mounted on a folder; all undone when it goes.
class MountedImage {
public:
    MountedImage(const fs::path& folder, const std::string& name, const std::string& size,
                 std::vector<std::string> mkfs)
        : image_(folder / (name + ".img")), point_(folder / name) {
        fs::create_directories(point_);
        // Each step stops the constructor on failure and leaves device_ empty, so both Mount calls
        // return false and the test's ASSERT reports it.
        if (Run({"truncate", "-s", size, image_.string()}) != 0) return;
        mkfs.push_back(image_.string());
        if (Run(mkfs) != 0) return;
        // losetup prints the loop device it attached, and Run keeps that line as device_.
        Run({"losetup", "--find", "--show", image_.string()}, &device_);
    }
    ~MountedImage() {
        // The lazy unmount, which works even on a busy mount, comes before detaching the loop
        // device, because a mounted file system keeps the device in use.
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
        if (!device_.empty()) Run({"losetup", "-d", device_});
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool MountKernel(const char* type) {
        // mounted_ records only a successful mount, so the destructor never unmounts a folder it
        // did not mount.
        mounted_ = !device_.empty() && ::mount(device_.c_str(), point_.c_str(), type, 0, nullptr) == 0;
        return mounted_;
    }
    // The FUSE FAT driver, naming the device in the mount as every FUSE
    // mount of the product does.
    bool MountFuseFat() {
        mounted_ = !device_.empty() &&
                   Run({"fusefat", "-o", "rw+,fsname=" + device_ + ",subtype=fusefat", device_, point_.string()}) == 0;
        return mounted_;
    }
    const fs::path& point() const { return point_; }

private:
    fs::path image_;
    fs::path point_;
    std::string device_;
    bool mounted_ = false;
};

class DiskKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each skip in SetUp leaves folder_ empty, so TearDown removes nothing.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop devices and mounts";
        if (::access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no loop devices";
        if (::access("/dev/fuse", W_OK) != 0) GTEST_SKIP() << "no FUSE";
        for (const char* tool : {"losetup", "mkfs.ext4", "mkfs.vfat", "fusefat"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        std::string pattern = (fs::temp_directory_path() / "cvkinds.XXXXXX").string();
        // A fresh folder for each test holds the images and their mount points.
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        // Runs after the test body, when each MountedImage has already unmounted and detached its
        // image.
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    fs::path folder_;
};

TEST_F(DiskKindsTest, Ext4KeepsLargeAndSparseFiles) {
    MountedImage disk(folder_, "ext4", "32M", {"mkfs.ext4", "-q", "-F"});
    ASSERT_TRUE(disk.MountKernel("ext4"));
    // The mount point exists and the path below it does not yet; both must report the kind of the
    // mounted disk.
    EXPECT_EQ(GetFileSystemKind(disk.point().string()), kFileSystemFull);
    EXPECT_EQ(GetPathFileSystemKind((disk.point() / "new/image.grd").string()), kFileSystemFull);
    EXPECT_FALSE(IsRemovableDrive(disk.point().string()));
}

TEST_F(DiskKindsTest, FatKindsThroughTheFuseDriver) {
    struct Case {
        const char* name;
        const char* size;
        const char* fatSize;
        int kind;
    } cases[] = {
        {"fat16", "32M", "16", kFileSystemOther},
        {"fat32", "64M", "32", kFileSystemFat32},
    };
    // Each case's MountedImage ends with its loop iteration, so one image is unmounted before the
    // next is made; FAT16 reports kFileSystemOther and FAT32 its own kind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MountedImage disk(folder_, c.name, c.size, {"mkfs.vfat", "-F", c.fatSize});
        ASSERT_TRUE(disk.MountFuseFat());
        EXPECT_EQ(GetFileSystemKind(disk.point().string()), c.kind);
        EXPECT_EQ(GetPathFileSystemKind((disk.point() / "image.grd").string()), c.kind);
    }
}

}  // namespace
}  // namespace cv::volume

#include "cvhub/mainwnd/image_watch_policy.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <set>

namespace cv::hub {

bool IsNetworkFileSystem(long magic) {
    static const std::set<unsigned long> kNetwork = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x5346414F,  // AFS
        0x73757245,  // Coda
        0x00C36400,  // Ceph
        0x01021997,  // 9P
        0x564C,      // NCP
    };
    return kNetwork.count(static_cast<unsigned long>(magic) & 0xFFFFFFFFul) != 0;
}

bool IsWatchableImage(const std::string& imagePath) {
    // Partitions travel as volume names or device paths; a share's path starts with two slashes.
    if (imagePath.size() < 4 || imagePath.front() != '/' || imagePath.rfind("//", 0) == 0 ||
        imagePath.rfind("/dev/", 0) == 0) {
        return false;
    }
    struct stat status {};
    if (::stat(imagePath.c_str(), &status) == 0 && (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode))) {
        return false;
    }
    // The file system it lies on (or would, for a vanished file: its folder's).
    std::string probe = imagePath;
    struct statfs fileSystem {};
    while (::statfs(probe.c_str(), &fileSystem) != 0) {
        if (probe == "/") return true;
        const size_t slash = probe.rfind('/');
        probe.resize(slash == 0 ? 1 : slash);
    }
    return !IsNetworkFileSystem(fileSystem.f_type);
}

void ImageWatchPolicy::Update(const std::vector<MountedImage>& mounted) {
    for (auto it = suspects_.begin(); it != suspects_.end();) {
        bool still = false;
        for (const MountedImage& image : mounted) {
            still = still || (image.slot == it->first && image.imagePath == it->second.path);
        }
        it = still ? std::next(it) : suspects_.erase(it);
    }
}

bool ImageWatchPolicy::OnProbe(const MountedImage& image, ProbeResult result, Clock::time_point now) {
    auto found = suspects_.find(image.slot);
    if (found != suspects_.end() && found->second.path != image.imagePath) {
        suspects_.erase(found);  // the slot holds another disk now
        found = suspects_.end();
    }
    if (result != ProbeResult::kGone) {
        if (found != suspects_.end()) suspects_.erase(found);
        return false;
    }
    if (found == suspects_.end()) {
        suspects_[image.slot] = {image.imagePath, now};
        return false;
    }
    if (now - found->second.since < kConfirmAfter) return false;
    suspects_.erase(found);
    return true;
}

}  // namespace cv::hub

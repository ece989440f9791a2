#pragma once
// When the image watcher dismounts a disk: only images on local file
// systems are watched (never a partition, a block device or a network
// share, however unreachable it is), and a disk is dismounted only after
// its image was not found on two probes at least a second apart; any other
// outcome in between (found, access denied, an I/O error) clears the suspicion.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/startup/file_probe.h"

namespace cv::hub {

// Network file systems by their statfs magic: NFS, SMB/CIFS, SMB2, AFS,
// Coda, Ceph, 9P, NCP.
bool IsNetworkFileSystem(long magic);
// Whether the image file of a mounted disk is watched.
bool IsWatchableImage(const std::string& imagePath);

class ImageWatchPolicy {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kConfirmAfter{1000};

    // Forgets the suspicions of disks that are no longer mounted.
    void Update(const std::vector<MountedImage>& mounted);
    // The outcome of a probe of the image of a mounted disk; true when the
    // disk is to be dismounted now (its suspicion is then dropped).
    bool OnProbe(const MountedImage& image, ProbeResult result, Clock::time_point now);
    // Whether a first "not found" waits for its confirming probe.
    bool IsSuspect(int slot) const { return suspects_.count(slot) != 0; }

private:
    struct Suspect {
        std::string path;
        Clock::time_point since;
    };
    std::map<int, Suspect> suspects_;  // by slot
};

}  // namespace cv::hub

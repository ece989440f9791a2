#pragma once
// A partition's encryption, decryption or re-encryption once its keys are
// read: the engine prepared (keys proven, file systems taken offline), the
// progress dialog run over it, the volume closed, and the outcome told.
#include <cstdint>
#include <filesystem>
#include <string>

#include "cvhub/partitions/partition_run.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_status.h"

class QWidget;

namespace cv::hub {

// The partition an operation works on.
struct PartitionTarget {
    std::string volumeName;
    std::filesystem::path device;
    std::string mountPath;  // empty when not mounted
    volume::PartitionState state = volume::PARTST_NORMAL;
    uint64_t processed = 0;  // sectors an operation under way has done
};

// What the program hands the operations: the lock on the partition's file
// systems (null: nothing to take offline), and for tests the state folder,
// the chunk size and the clock.
struct PartitionOperationServices {
    volume::PartitionVolumeLock* lock = nullptr;
    int stateFolder = -1;
    uint32_t fileSectorSize = 512;
    uint32_t chunkSectors = volume::kPartitionChunkSectors;
    PartitionRun::Clock clock;
};

// Runs the operation with the decrypted packets (`oldKey` only for a
// re-encryption). True when the operation dialog may close: done, handed
// over, or cancelled with the work kept; false, after an error box, when
// nothing could start or the run failed.
bool RunPartitionCrypt(QWidget* owner, const PartitionTarget& target, uint32_t operation,
                       const volume::PartitionKeyPacket& key, const volume::PartitionKeyPacket* oldKey, bool background,
                       const PartitionOperationServices& services);

}  // namespace cv::hub

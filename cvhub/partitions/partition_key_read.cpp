/*
 * Reads a partition key packet into the caller's buffer from a key file or from a token object,
 * and reports how the read failed. The file path takes only a regular file whose size equals the
 * packet, then reads all of it. The token path opens the key device, selects one token and reads
 * the object "P" plus the name. Any failure after bytes may have been written zeroes the packet,
 * so no partial key is left behind.
 */
#include "cvhub/partitions/partition_key_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/unique_fd.h"
#include "volume/helpers/program_context.h"
#include "volume/keyinput/key_objects.h"
#include "volume/keys/key_device.h"

namespace cv::hub {
namespace {

// Every size check below compares against this value, so a file or object is accepted only when
// its byte count matches the packet struct exactly.
constexpr size_t kPacketSize = sizeof(volume::PartitionKeyPacket);

CLogger& Log() { return volume::ProgramLogger(); }

bool ReadFromFile(volume::PartitionKeyPacket& out, const std::string& name) {
    // Non-blocking, so that a FIFO named by mistake cannot hang the dialog;
    // only a regular file of exactly the packet's size is taken.
    const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        CV_LOG(Log(), "Cannot read partition key: failed to access file <%s>\n", name.c_str());
        return false;
    }
    struct stat status {};
    // fstat runs on the descriptor already open, so the checks apply to the same file that is then
    // read; a directory, a device or a file even one byte off is refused before any read.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != off_t(kPacketSize)) {
        CV_LOG(Log(), "Cannot read partition key: File is either inaccessible or incorrect size\n");
        return false;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(&out);
    size_t done = 0;
    // read may return fewer bytes than asked, so the loop goes on until the packet is full. EINTR
    // retries; an error or an early end of file (0) clears the partly filled packet.
    while (done < kPacketSize) {
        const ssize_t got = ::read(fd.get(), bytes + done, kPacketSize - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::memset(&out, 0, sizeof out);
            CV_LOG(Log(), "Cannot read partition key: File is either inaccessible or incorrect size\n");
            return false;
        }
        done += size_t(got);
    }
    CV_LOG(Log(), "Partition key successfully read from file\n");
    return true;
}

PacketReadResult ReadFromToken(void* owner, volume::PartitionKeyPacket& out, const std::string& name) {
    volume::KeyDevice device(owner, volume::kAllOperationFlags);
    if (!device.is_open() || !device.SelectSingleToken(owner, volume::kAllOperationFlags)) {
        return PacketReadResult::kTokenFailed;
    }
    // The name "abc" reads the token object "Pabc".
    const std::string object = "P" + name;
    int size = 0;
    if (device.api().ReadObject(device.handle(), owner, object.c_str(), &out, int(kPacketSize), &size, nullptr,
                                volume::kAllOperationFlags) != CVT_OK) {
        std::memset(&out, 0, sizeof out);
        return PacketReadResult::kTokenFailed;
    }
    // An object that exists but has another length is kUnreadable rather than kTokenFailed. The
    // buffer is zeroed because ReadObject may already have written into it.
    if (size != int(kPacketSize)) {
        std::memset(&out, 0, sizeof out);
        CV_LOG(Log(), "Cannot read partition key: the token object holds %d bytes\n", size);
        return PacketReadResult::kUnreadable;
    }
    return PacketReadResult::kRead;
}

}  // namespace

PacketReadResult ReadPartitionKey(void* owner, volume::PartitionKeyPacket& out, bool fromFile,
                                  const std::string& name) {
    CV_LOG(Log(), "Reading partition key, UseFile%c fileName=<%s>\n", fromFile ? '+' : '-',
           fromFile ? name.c_str() : "");
    // The file path has no token-failure case: every file problem maps to kUnreadable.
    if (fromFile) return ReadFromFile(out, name) ? PacketReadResult::kRead : PacketReadResult::kUnreadable;
    const PacketReadResult result = ReadFromToken(owner, out, name);
    if (result == PacketReadResult::kRead) {
        CV_LOG(Log(), "Partition key successfully read from token\n");
    } else {
        CV_LOG(Log(), "Cannot read partition key: Failed to read key from electronic token\n");
    }
    return result;
}

}  // namespace cv::hub

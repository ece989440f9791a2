#pragma once
// A partition key packet read from where the user keeps it: a key file of
// exactly 184 bytes, or a "P" object on the one token present.
#include <string>

#include "volume/partition/key_packet.h"

namespace cv::hub {

enum class PacketReadResult {
    kRead,
    kUnreadable,   // no regular file or token object of exactly 184 bytes
    kTokenFailed,  // the token layer failed (and told the user itself)
};

// Reads the packet (into `out`, which the caller keeps in locked memory)
// from the file `name`, or with `fromFile` false from the token object "P"
// followed by `name`. `owner`: the parent of the token layer's dialogs.
PacketReadResult ReadPartitionKey(void* owner, volume::PartitionKeyPacket& out, bool fromFile, const std::string& name);

}  // namespace cv::hub

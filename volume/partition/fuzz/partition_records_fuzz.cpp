// The partition's two small records on arbitrary bytes. An input's first 48
// bytes are a progress record judged against a total taken from the input,
// and its first 184 bytes a key packet opened with the rest as password. A
// record taken must hold an operation that is stored and a count within the
// total; a packet that opens under a password must encrypt back to itself,
// and the bytes outside the protected block never change. The input as a
// volume name gives a state file name that stays inside its folder.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "volume/fuzz/fuzz_headers.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"

namespace {

using namespace cv::volume;

void CheckProgress(const uint8_t* data, size_t size) {
    uint64_t total = 0;
    if (size >= 56) std::memcpy(&total, data + 48, sizeof total);
    const auto record = ParsePartitionProgress(std::span(data, std::min<size_t>(size, 48)), total);
    if (!record) return;
    if (size < 48 || record->Processed > total ||
        (record->Operation != kPartitionNoOperation && !IsPartitionOperation(record->Operation))) {
        __builtin_trap();
    }
}

void CheckPacket(const uint8_t* data, size_t size) {
    PartitionKeyPacket packet{};
    if (size < sizeof packet || !ReadPartitionKeyPacket(std::span(data, sizeof packet), packet)) return;
    const std::string_view password(reinterpret_cast<const char*>(data + sizeof packet), size - sizeof packet);
    if (OpenPartitionKeyPacket(packet, password) != PacketCheck::kOpened) return;
    const auto* opened = reinterpret_cast<const uint8_t*>(&packet);
    if (std::memcmp(opened, data, kPartitionKeyBlockOffset) != 0 ||
        std::memcmp(opened + 148, data + 148, sizeof packet - 148) != 0) {
        __builtin_trap();
    }
    if (!password.empty() &&
        (!CryptPartitionKey(password, packet, false) || std::memcmp(&packet, data, sizeof packet) != 0)) {
        __builtin_trap();
    }
}

void CheckStateFileName(const uint8_t* data, size_t size) {
    const std::string_view volumeName(reinterpret_cast<const char*>(data), size);
    const auto name = PartitionStateFileName(volumeName, kProgressFileExtension);
    if (name && (name->find('/') != std::string::npos || name->find('\0') != std::string::npos ||
                 !name->ends_with(kProgressFileExtension) || name->size() <= kProgressFileExtension.size())) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = cv::volume::fuzz::StartCipherHost();
    if (!ready) return 0;
    CheckProgress(data, size);
    CheckPacket(data, size);
    CheckStateFileName(data, size);
    return 0;
}

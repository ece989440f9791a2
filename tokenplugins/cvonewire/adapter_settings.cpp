/*
 * Reads the 8-byte 1-Wire settings block into AdapterSettings and rejects any type or port that no
 * adapter has. It also maps a port chosen in the dialog onto a valid one.
 */
#include "tokenplugins/cvonewire/adapter_settings.h"

#include <cstring>

#include "tokenplugins/cvonewire/onewire_logger.h"

namespace cvt::onewire {

namespace {

// Every type but parallel gets the serial limit; ValidAdapter has already rejected unknown types
// before this limit matters.
uint32_t MaxPort(uint32_t type) { return type == kParallel ? kMaxParallelPort : kMaxSerialPort; }

}  // namespace

bool ValidAdapter(const AdapterSettings& settings) {
    const bool knownType = settings.type == kSerialE || settings.type == kSerialU || settings.type == kParallel;
    return knownType && settings.port >= 1 && settings.port <= MaxPort(settings.type);
}

CvtStatus ReadAdapterSettings(const void* settings, int size, AdapterSettings& out) {
    if (settings == nullptr) {
        ONEWIRE_LOG("No settings supplied!\n");
        return CVT_BAD_PARAMETER;
    }
    if (size != kSettingsSize) {
        ONEWIRE_LOG("Incorrect settings size: %d instead of %d\n", size, kSettingsSize);
        return CVT_BAD_PARAMETER;
    }
    AdapterSettings read;
    // The fields are copied with memcpy, so the block need not be aligned; bytes are taken in host
    // order.
    std::memcpy(&read.type, settings, 4);
    std::memcpy(&read.port, static_cast<const uint8_t*>(settings) + 4, 4);
    if (!ValidAdapter(read)) {
        ONEWIRE_LOG("No adapter has type %u and port %u\n", read.type, read.port);
        return CVT_BAD_SETTINGS;
    }
    // out is written only when the block is valid.
    out = read;
    return CVT_OK;
}

// For example, serial port 0 becomes 1, parallel port 3 becomes 1, and parallel port 2 stays 2.
uint32_t ChosenPort(uint32_t type, uint32_t port) { return port == 0 || port > MaxPort(type) ? 1 : port; }

}  // namespace cvt::onewire

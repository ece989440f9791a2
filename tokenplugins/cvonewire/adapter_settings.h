#pragma once
// The 1-Wire settings block (8 bytes): the adapter type, then the port
// number, both 32-bit. Serial adapters (types 1 and 5) take ports 1 to 256,
// the parallel adapter (type 2) ports 1 and 2.
#include "cvfob/cvt_types.h"
#include "tokenplugins/cvonewire/plugin_state.h"

namespace cvt::onewire {

inline constexpr int kSettingsSize = 8;
inline constexpr uint32_t kMaxSerialPort = 256;
inline constexpr uint32_t kMaxParallelPort = 2;

// Whether an adapter of that type has that port.
bool ValidAdapter(const AdapterSettings& settings);

// Reads a block: 0; 4 when it is missing or not 8 bytes; 5 for a type or
// port no adapter has. Every refusal is logged.
CvtStatus ReadAdapterSettings(const void* settings, int size, AdapterSettings& out);

// The port the dialog's choice stands for: 0 or one beyond the adapter's ports becomes 1.
uint32_t ChosenPort(uint32_t type, uint32_t port);

}  // namespace cvt::onewire

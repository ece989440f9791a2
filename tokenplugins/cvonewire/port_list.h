#pragma once
// The ports the settings dialog offers for an adapter kind: "LPT 1" and
// "LPT 2" for the parallel adapter; for serial adapters "COM n" for every n
// from 1 to 256 whose device /dev/ttyS<n-1> is there, that is, opening it
// gives anything but "no such file".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cvt::onewire {

struct PortChoice {
    std::string text;
    uint32_t port = 0;
};

// Whether the device of a serial port is there.
using PortProbe = std::function<bool(uint32_t port)>;
bool SerialDevicePresent(uint32_t port);

std::vector<PortChoice> PortChoices(uint32_t type, const PortProbe& probe = SerialDevicePresent);

// The entry to select: the current port's, else the first.
int ChoiceIndex(const std::vector<PortChoice>& choices, uint32_t port);

}  // namespace cvt::onewire

/*
 * Builds the port lists of the settings dialog: parallel ports are listed without any check,
 * serial ports only when probing their device succeeds, and ChoiceIndex maps a saved port back to
 * a list position.
 */
#include "tokenplugins/cvonewire/port_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tokenplugins/cvonewire/adapter_settings.h"

namespace cvt::onewire {

bool SerialDevicePresent(uint32_t port) {
    const std::string device = "/dev/ttyS" + std::to_string(port - 1);
    // Opened without becoming the controlling terminal and without waiting for a carrier.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Any error but ENOENT, such as a refused permission or a busy device, still counts as
    // present, since the device node exists.
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENOENT;
}

std::vector<PortChoice> PortChoices(uint32_t type, const PortProbe& probe) {
    std::vector<PortChoice> choices;
    if (type == kParallel) {
        for (uint32_t port = 1; port <= kMaxParallelPort; ++port)
            choices.push_back({"LPT " + std::to_string(port), port});
        return choices;
    }
    for (uint32_t port = 1; port <= kMaxSerialPort; ++port) {
        if (probe(port)) choices.push_back({"COM " + std::to_string(port), port});
    }
    return choices;
}

int ChoiceIndex(const std::vector<PortChoice>& choices, uint32_t port) {
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].port == port) return static_cast<int>(i);
    }
    // Also 0 for an empty list.
    return 0;
}

}  // namespace cvt::onewire

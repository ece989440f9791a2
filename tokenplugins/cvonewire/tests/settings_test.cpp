// The 1-Wire settings block and the ports the settings dialog offers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tokenplugins/cvonewire/adapter_settings.h"
#include "tokenplugins/cvonewire/port_list.h"

namespace cvt::onewire {
namespace {

// Only the labels, so lists are compared by what the dialog shows.
std::vector<std::string> Texts(const std::vector<PortChoice>& choices) {
    std::vector<std::string> texts;
    for (const PortChoice& choice : choices) texts.push_back(choice.text);
    return texts;
}

// The parallel list ignores the probe, which here refuses every port.
TEST(OnewirePortsTest, TheParallelAdapterHasTwoPortsAndSerialOnesThoseWhoseDeviceIsThere) {
    EXPECT_EQ(Texts(PortChoices(kParallel, [](uint32_t) { return false; })),
              (std::vector<std::string>{"LPT 1", "LPT 2"}));
    // Only ports 1, 4 and 256 answer, so each serial list holds exactly these, in order, and
    // reaches the top port.
    const auto present = [](uint32_t port) { return port == 1 || port == 4 || port == 256; };
    for (const uint32_t serial : {kSerialE, kSerialU}) {
        const std::vector<PortChoice> choices = PortChoices(serial, present);
        EXPECT_EQ(Texts(choices), (std::vector<std::string>{"COM 1", "COM 4", "COM 256"}));
        // Port 4 is the second entry, index 1.
        EXPECT_EQ(ChoiceIndex(choices, 4), 1);
        EXPECT_EQ(ChoiceIndex(choices, 2), 0) << "a port not offered selects the first";
    }
    // COM n is /dev/ttyS<n-1>: a device that is not there at all is not offered.
    EXPECT_FALSE(SerialDevicePresent(256) && !std::filesystem::exists("/dev/ttyS255"));
}

TEST(OnewireSettingsTest, BlocksOfAnotherSizeOrForNoAdapterAreRefused) {
    const struct {
        uint32_t type, port;
        int size;
        CvtStatus status;
    } rows[] = {
        {1, 1, 8, CVT_OK},
        {5, 256, 8, CVT_OK},
        {2, 2, 8, CVT_OK},
        {1, 1, 7, CVT_BAD_PARAMETER},
        {1, 1, 9, CVT_BAD_PARAMETER},
        {1, 0, 8, CVT_BAD_SETTINGS},
        {5, 300, 8, CVT_BAD_SETTINGS},
        {2, 3, 8, CVT_BAD_SETTINGS},
        {3, 1, 8, CVT_BAD_SETTINGS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + std::to_string(row.port) + " " + std::to_string(row.size));
        // Nine bytes, so the size-9 row reads within the array; the ninth byte stays zero.
        uint8_t block[9] = {};
        std::memcpy(block, &row.type, 4);
        std::memcpy(block + 4, &row.port, 4);
        // Starting from 7 and 7 shows whether a refused block left the output alone.
        AdapterSettings read{7, 7};
        EXPECT_EQ(ReadAdapterSettings(block, row.size, read), row.status);
        // Only the port is compared; no row's port is 7, so a taken port always differs from the
        // start value.
        EXPECT_EQ(read.port, row.status == CVT_OK ? row.port : 7u) << "nothing taken from a refused block";
    }
    AdapterSettings untouched;
    // A null block is refused as a bad parameter even with the right size.
    EXPECT_EQ(ReadAdapterSettings(nullptr, 8, untouched), CVT_BAD_PARAMETER);
    // A parallel port past 2 and a serial port 0 both become port 1; 256 is kept.
    EXPECT_EQ(ChosenPort(kParallel, 3), 1u);
    EXPECT_EQ(ChosenPort(kSerialU, 0), 1u);
    EXPECT_EQ(ChosenPort(kSerialU, 256), 256u);
}

}  // namespace
}  // namespace cvt::onewire

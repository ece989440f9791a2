// Autostart entries are files a user may write: reading one must never go
// wrong, and an entry this program writes must read back as its program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "volume/helpers/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)cv::volume::DesktopExecProgram(text);
    const std::string program = "/" + text.substr(0, text.find_first_of(std::string("\n\r\0", 3)));
    if (const auto exec = cv::volume::DesktopExecValue(program, "/AUTORUN")) {
        const auto back = cv::volume::DesktopExecProgram("[Desktop Entry]\nExec=" + *exec + "\n");
        if (!back || *back != program) std::abort();
    }
    return 0;
}

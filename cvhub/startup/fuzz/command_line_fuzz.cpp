// Anyone who can start the program chooses its command line: parsing one
// must never go wrong, and what it yields must hold its promises. The input
// is the arguments, separated by zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cvhub/startup/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    std::string argument;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(argument);
            argument.clear();
        } else {
            argument += static_cast<char>(data[i]);
        }
    }
    if (size != 0) arguments.push_back(argument);
    const cv::hub::CommandLine line = cv::hub::ParseCommandLine(arguments);
    using cv::hub::CommandSwitch;
    const bool carriesArgument = line.action == CommandSwitch::kDismount || line.action == CommandSwitch::kNew;
    // A carried-out switch has its argument; a refused one says why; others have neither.
    if (carriesArgument && line.error.empty() == line.argument.empty()) std::abort();
    if (!carriesArgument && (!line.error.empty() || !line.argument.empty())) std::abort();
    if (line.action == CommandSwitch::kNew && line.error.empty() && line.argument.front() != '/') std::abort();
    if (line.action == CommandSwitch::kNone && !arguments.empty() && line.text.size() < arguments.front().size()) {
        std::abort();
    }
    return 0;
}

// Any bytes as a script: tokenize, compile and run them with no provider
// library reachable. Nothing may crash, hang or leak past the run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ILMachine machine(64);
    machine.SetLibraryFolder("/nonexistent/cryvane-fuzz");
    const ILCode code = machine.compile(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        machine.run(code);
        machine.run(code);  // variables carried over from the first run
        // The raw bytes as code too: the machine must withstand any code.
        machine.run(ILCode(data, data + size));
    } catch (const RTException&) {
        // Only the recursion guard throws, and nothing here nests runs.
        __builtin_trap();
    }
    return 0;
}

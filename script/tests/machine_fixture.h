#pragma once
// A machine for tests: a full-size stack, a trace to inspect, and the tests'
// folder (where the test provider library lives) as its library folder.
#include <sstream>
#include <string>

#include "script/machine.h"
#include "tests/support/build_paths.h"

struct TestMachine {
    explicit TestMachine(size_t slots = 1024) : machine(slots) {
        machine.SetLibraryFolder(cv::testing::TestBinDir());
        machine.SetTrace(&trace);
    }
    // Compiles (which must succeed) and runs the script.
    int Run(const std::string& script) {
        const ILCode code = machine.compile(script);
        if (code.empty()) return -1;
        return machine.run(code);
    }
    std::ostringstream trace;
    ILMachine machine;
};

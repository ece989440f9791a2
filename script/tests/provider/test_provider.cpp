// A script provider library for the tests: records the calls it gets, passes
// results back through references, and can run scripts on its caller.
#include <algorithm>
#include <string>

#include "rtlib/rt_type.h"
#include "script/machine.h"
#include "script/provider_api.h"

namespace {

std::string calls;
int depth = 0;
int maxDepth = 0;

void Record(const char* name, int count, RTType** references, RTType* values) {
    calls += name;
    calls += '(';
    for (int i = 0; i < count; ++i) {
        if (i > 0) calls += ", ";
        calls += values[i].TypeAsString();
        calls += ':';
        if (values[i].GetType() != RTType::type::BLOB) calls += values[i].ToString();
        if (references[i] != nullptr) calls += '&';
    }
    calls += ")\n";
}

}  // namespace

extern "C" {

int ILC_API_Record(ILMachine*, int count, RTType** references, RTType* values) {
    Record("Record", count, references, values);
    return 0;
}

// Store(target, value): the target variable receives the value.
int ILC_API_Store(ILMachine*, int count, RTType** references, RTType* values) {
    Record("Store", count, references, values);
    if (count >= 2 && references[0] != nullptr) *references[0] = values[1];
    return 0;
}

// Depth(): records how many values the caller's stack holds.
int ILC_API_Depth(ILMachine* machine, int, RTType**, RTType*) {
    calls += "Depth=" + std::to_string(machine->stackDepth()) + "\n";
    return 0;
}

// Recurse(script): compiles the script on the calling machine and runs it.
int ILC_API_Recurse(ILMachine* machine, int count, RTType**, RTType* values) {
    if (count < 1) return 1;
    maxDepth = std::max(maxDepth, ++depth);
    machine->run(machine->compile(values[0].StringValue()));
    --depth;
    return 0;
}

int ILC_API_Throw(ILMachine*, int, RTType**, RTType*) {
    throw RTException(RTError::TypesMismatch, "ilc_test_provider", "thrown on purpose");
}

const char* ilc_test_calls() { return calls.c_str(); }
int ilc_test_max_depth() { return maxDepth; }
void ilc_test_reset() {
    calls.clear();
    maxDepth = 0;
}

}  // extern "C"

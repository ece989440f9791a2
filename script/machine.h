#pragma once
// The script machine: compiles scripts into byte code and runs it on a fixed
// stack of RTType values. Script functions are "ILC_API_" exports of the
// provider libraries that the scripts name with Use (see provider_api.h).
// A machine is used by one thread at a time; machines share only the
// process-wide count of runs in flight.
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rtlib/rt_type.h"
#include "script/code.h"
#include "script/libraries.h"
#include "script/output.h"
#include "script/provider_api.h"

class CLogger;

class ILMachine {
public:
    // A variable's values; the first is the variable's value.
    using Values = std::vector<RTType>;

    // Runs refused when more than this many are in flight in the process:
    // a provider that runs scripts which call it again would never stop.
    static constexpr int kMaxRunsInFlight = 100;

    explicit ILMachine(size_t stackSlots);
    ILMachine(const ILMachine&) = delete;
    ILMachine& operator=(const ILMachine&) = delete;

    // Parses and optimises a script; a compile error is reported (trace and
    // log) and gives an empty code.
    ILCode compile(std::string_view text);
    // Rewrites the parser's first code into the final code: counts arguments,
    // binds calls to the exports of the known libraries, takes in the library
    // names and variables. Throws RTException 19 on malformed code and leaves
    // the machine as it was.
    ILCode optimize(const ILCode& first);
    // 0 after END; 11 stack full; 12 missing operands; 15 empty code; 18 an
    // exception ended the run; 25 a truncated instruction or no END. Throws
    // RTException 18 when too many runs are in flight.
    int run(const ILCode& code);

    void SetTrace(std::ostream* trace) { output_.SetTrace(trace); }
    void SetLogger(CLogger* logger) { output_.SetLogger(logger); }
    void SetLibraryFolder(std::filesystem::path folder) { libraries_.SetFolder(std::move(folder)); }

    const std::vector<std::string>& libraryNames() const { return libraries_.names(); }
    const std::map<std::string, Values>& variables() const { return variables_; }
    // The value of a variable, or null when there is none.
    RTType* Variable(const std::string& name);
    // Values on the stack (between runs: 0).
    size_t stackDepth() const { return top_; }

    static int RunsInFlight();

private:
    class Execution;
    class Optimizer;

    struct Slot {
        RTType value;
        Values* variable = nullptr;  // where the value was read from
    };

    // The side-table entry (1-based) of a function bound at compile time; the
    // code carries only the index, so a run calls nothing it did not bind.
    uint64_t Bind(ILApiFunction function);
    ILApiFunction Bound(uint64_t entry) const;

    ILOutput output_;
    ILLibraries libraries_;
    std::map<std::string, Values> variables_;
    std::vector<ILApiFunction> bound_;
    std::vector<Slot> stack_;
    size_t top_ = 0;
};

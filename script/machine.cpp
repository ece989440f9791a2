/*
 * Implements compiling and the machine's tables. compile runs the parser and then the optimiser.
 * variables_ maps names to value lists. bound_ holds the functions the optimiser resolved, which
 * the code addresses by 1-based index.
 */
#include "script/machine.h"

#include <algorithm>

#include "script/dump.h"
#include "script/format.h"
#include "script/parser.h"

ILMachine::ILMachine(size_t stackSlots) : libraries_(output_), stack_(stackSlots) {}

ILCode ILMachine::compile(std::string_view text) {
    try {
        const ILCode first = ILParser::Parse(text);
        if (ILCodeListing()) output_.Trace("Compiled code before optimization:\n" + ILDumpCode(first));
        ILCode final = optimize(first);
        if (ILCodeListing()) output_.Trace("Compiled code after optimization:\n" + ILDumpCode(final));
        return final;
    } catch (const RTException& e) {
        output_.Failure(ILFormat("Error when compiled code: code=%d(%s), %s, %s", static_cast<int>(e.Code()),
                                 RTError::Explain(e.Code()), e.Object(), e.Source()));
        // Parse errors throw before optimize touches the machine, and optimize undoes its own
        // changes, so a failed compile leaves the machine as it was.
        return {};
    }
}

RTType* ILMachine::Variable(const std::string& name) {
    const auto found = variables_.find(name);
    // A variable whose value list is empty counts as absent.
    return found == variables_.end() || found->second.empty() ? nullptr : &found->second.front();
}

uint64_t ILMachine::Bind(ILApiFunction function) {
    const auto found = std::find(bound_.begin(), bound_.end(), function);
    if (found == bound_.end()) {
        bound_.push_back(function);
        // Indexes are 1-based, so 0 never names a function: the first function bound gets 1.
        return bound_.size();
    }
    return static_cast<uint64_t>(found - bound_.begin()) + 1;
}

ILApiFunction ILMachine::Bound(uint64_t entry) const {
    // An out-of-range entry, including 0, gives null instead of reading past bound_.
    return entry >= 1 && entry <= bound_.size() ? bound_[entry - 1] : nullptr;
}

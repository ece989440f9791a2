#include "script/script.h"

#include "rtlib/rt_error.h"
#include "script/machine.h"

int ILScript::compile(std::string_view text) {
    text_.assign(text);
    code_ = machine_.compile(text_);
    return code_.empty() ? RTError::FormulaError : RTError::OK;
}

int ILScript::run() {
    if (code_.empty()) return RTError::FormulaError;
    // A copy: a provider may compile into this script while the code runs.
    const ILCode code = code_;
    return machine_.run(code);
}

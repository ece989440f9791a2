#include "script/compile_error.h"

#include <string>

#include "rtlib/rt_error.h"

void ILThrowCompileError(std::string_view object, const char* source) {
    // RTException keeps its own zero-terminated copy of the texts.
    const std::string objectText(object);
    throw RTException(RTError::FormulaError, objectText.c_str(), source);
}

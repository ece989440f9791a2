#pragma once
// The one shape of every compile error: RTException code 19 ("Formula error").
#include <string_view>

[[noreturn]] void ILThrowCompileError(std::string_view object, const char* source);

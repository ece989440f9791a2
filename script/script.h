#pragma once
// One script's text and compiled code, for one machine.
#include <string>
#include <string_view>

#include "script/code.h"

class ILMachine;

class ILScript {
public:
    explicit ILScript(ILMachine& machine) : machine_(machine) {}

    // Keeps the text and compiles it: 0, or 19 when no code came out.
    int compile(std::string_view text);
    // 19 without code, otherwise the machine's result for a run of the code.
    int run();

    const std::string& text() const { return text_; }

private:
    ILMachine& machine_;
    std::string text_;
    ILCode code_;
};

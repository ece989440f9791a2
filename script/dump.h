#pragma once
// The listing of byte code, one line per instruction, for tracing compiles.
#include <string>

#include "script/code.h"

// The listing; it stops after END, an unknown byte or a truncated operand.
std::string ILDumpCode(const ILCode& code);

// Process-wide switch (off by default): when on, every compile writes the
// listings of the first and the final code to the machine's trace output.
void ILSetCodeListing(bool on);
bool ILCodeListing();

#pragma once
// Names of the RT library's named objects.
#include <cstdint>
#include <string>

namespace rt {

// Longest effective object name.
inline constexpr size_t kMaxObjectName = 127;

// With an index of 0 or more, "<name>_0x<thread id in hex>_<index>", so each
// thread gets objects of its own; with a negative index the name unchanged.
// False when the result would exceed kMaxObjectName or the name is null.
bool EffectiveObjectName(const char* name, int index, std::string& out);

// Kernel id of the calling thread.
uint32_t CurrentThreadId();

}  // namespace rt

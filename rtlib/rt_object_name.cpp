/*
 * Builds per-thread names for the library's named objects from the caller's name, the kernel
 * thread id and an index.
 */
#include "rtlib/rt_object_name.h"

#include <unistd.h>

#include <cstdio>

namespace rt {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

bool EffectiveObjectName(const char* name, int index, std::string& out) {
    if (!name) return false;
    std::string composed = name;
    if (index >= 0) {
        char suffix[32];
        // For example, name "lock", thread 0x1a2b and index 3 give "lock_0x1a2b_3".
        std::snprintf(suffix, sizeof suffix, "_0x%x_%d", CurrentThreadId(), index);
        composed += suffix;
    }
    // The length is checked after the suffix is added, so a short name can still fail because of
    // its suffix.
    if (composed.size() > kMaxObjectName) return false;
    out = std::move(composed);
    return true;
}

}  // namespace rt

#pragma once
// The host's context handles 1..999, each naming {plug-in index, plug-in
// context}. Handles are taken lowest-free first and reused once freed.
//
// Lookups run for every sector on many threads at once, so they take no lock
// and write nothing: each slot carries a state word (a tag and a generation
// that changes on every transition) that a lookup reads before and after the
// context value, and a change in between makes the lookup fail as for a freed
// handle. Allocation and removal claim a slot by compare-and-swap.
#include <array>
#include <atomic>
#include <cstdint>

#include "cvcipher/crypt_types.h"

namespace cvcipher {

struct ContextRef {
    uint32_t plugin = 0;
    CryptPluginContext context = 0;
};

class ContextHandles {
public:
    static constexpr uint32_t kMaxHandles = 999;

    // The lowest free handle, now naming the context; 0 when all are taken.
    CryptContextHandle Allocate(uint32_t plugin, CryptPluginContext context);
    bool Lookup(CryptContextHandle handle, ContextRef& out) const;

    // Removal in two steps, because the plug-in may refuse to destroy the
    // context: BeginRemove takes the handle out of use (lookups and other
    // removals fail meanwhile), then FinishRemove frees it or CancelRemove puts
    // it back as it was.
    bool BeginRemove(CryptContextHandle handle, ContextRef& out);
    void FinishRemove(CryptContextHandle handle);
    void CancelRemove(CryptContextHandle handle, const ContextRef& ref);

    // Forgets every handle (the plug-ins they name are gone).
    void Clear();

private:
    struct alignas(64) Slot {
        std::atomic<uint64_t> state{0};
        std::atomic<CryptPluginContext> context{0};
    };
    Slot* SlotOf(CryptContextHandle handle);
    const Slot* SlotOf(CryptContextHandle handle) const;

    std::array<Slot, kMaxHandles> slots_;
};

}  // namespace cvcipher

/*
 * Implements ContextHandles over 999 slots, each holding a 64-bit state word and a plug-in
 * context. The word's low 16 bits are a tag: 0 for free, 0xFFFF for busy, otherwise plug-in index
 * plus 1. The upper 48 bits are a generation that grows on every transition. Allocate and
 * BeginRemove claim a slot by compare-and-swap into busy, and FinishRemove, CancelRemove and Clear
 * publish the next state with a release store. Lookup reads the word, the context, then the word
 * again, and fails if the word changed.
 */
#include "cvcipher/context_handles.h"

namespace cvcipher {

namespace {

// State word: generation in the high 48 bits, tag in the low 16.
constexpr uint64_t kTagMask = 0xFFFF;
constexpr uint64_t kFree = 0;
constexpr uint64_t kBusy = 0xFFFF;

uint64_t TagOf(uint64_t state) { return state & kTagMask; }
// Every transition bumps the generation, so a slot freed and reused never shows the same word
// twice to a lookup. For example, state 0x20003 with tag busy becomes 0x3FFFF.
uint64_t Next(uint64_t state, uint64_t tag) { return ((state >> 16) + 1) << 16 | tag; }
// Plug-in 0 gets tag 1. Index 0xFFFE would collide with the busy tag, so Allocate refuses it and
// anything larger.
uint64_t PluginTag(uint32_t plugin) { return uint64_t{plugin} + 1; }
bool IsLive(uint64_t state) { return TagOf(state) != kFree && TagOf(state) != kBusy; }

}  // namespace

ContextHandles::Slot* ContextHandles::SlotOf(CryptContextHandle handle) {
    // Handles 1..999 map to slots 0..998; 0 and anything above 999 give null.
    return handle >= 1 && handle <= kMaxHandles ? &slots_[handle - 1] : nullptr;
}

const ContextHandles::Slot* ContextHandles::SlotOf(CryptContextHandle handle) const {
    return handle >= 1 && handle <= kMaxHandles ? &slots_[handle - 1] : nullptr;
}

CryptContextHandle ContextHandles::Allocate(uint32_t plugin, CryptPluginContext context) {
    if (PluginTag(plugin) >= kBusy) return 0;
    for (uint32_t index = 0; index < kMaxHandles; ++index) {
        Slot& slot = slots_[index];
        uint64_t state = slot.state.load(std::memory_order_acquire);
        if (TagOf(state) != kFree) continue;
        const uint64_t busy = Next(state, kBusy);
        // A failed exchange means another thread took the slot first; the loop moves on to the
        // next slot.
        if (!slot.state.compare_exchange_strong(state, busy, std::memory_order_acq_rel)) continue;
        // Orders the busy mark before the new context for lookups in flight.
        std::atomic_thread_fence(std::memory_order_release);
        slot.context.store(context, std::memory_order_relaxed);
        // The plug-in tag is stored last, so a lookup never sees the slot live before its context
        // is in place.
        slot.state.store(Next(busy, PluginTag(plugin)), std::memory_order_release);
        return index + 1;
    }
    return 0;
}

bool ContextHandles::Lookup(CryptContextHandle handle, ContextRef& out) const {
    const Slot* slot = SlotOf(handle);
    if (slot == nullptr) return false;
    const uint64_t before = slot->state.load(std::memory_order_acquire);
    if (!IsLive(before)) return false;
    const CryptPluginContext context = slot->context.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A state read that differs from `before` means the slot was removed or reused while the
    // context was read. That context might belong to another owner, so the lookup fails.
    if (slot->state.load(std::memory_order_relaxed) != before) return false;
    out.plugin = static_cast<uint32_t>(TagOf(before) - 1);
    out.context = context;
    return true;
}

bool ContextHandles::BeginRemove(CryptContextHandle handle, ContextRef& out) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return false;
    uint64_t state = slot->state.load(std::memory_order_acquire);
    if (!IsLive(state)) return false;
    // The exchange fails if another thread changed the state since the load, so of two concurrent
    // removals only one proceeds.
    if (!slot->state.compare_exchange_strong(state, Next(state, kBusy), std::memory_order_acq_rel)) return false;
    out.plugin = static_cast<uint32_t>(TagOf(state) - 1);
    out.context = slot->context.load(std::memory_order_relaxed);
    return true;
}

void ContextHandles::FinishRemove(CryptContextHandle handle) {
    Slot* slot = SlotOf(handle);
    // Precondition: the handle was claimed by BeginRemove. SlotOf's null result is not checked
    // here.
    slot->state.store(Next(slot->state.load(std::memory_order_relaxed), kFree), std::memory_order_release);
}

void ContextHandles::CancelRemove(CryptContextHandle handle, const ContextRef& ref) {
    Slot* slot = SlotOf(handle);
    slot->state.store(Next(slot->state.load(std::memory_order_relaxed), PluginTag(ref.plugin)),
                      std::memory_order_release);
}

// Each slot moves to free with a new generation, so a lookup that began before Clear fails its
// second read.
void ContextHandles::Clear() {
    for (Slot& slot : slots_) {
        slot.state.store(Next(slot.state.load(std::memory_order_relaxed), kFree), std::memory_order_release);
    }
}

}  // namespace cvcipher

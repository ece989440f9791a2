#pragma once
// A plug-in stays mapped once loaded, though the token layer loads and
// unloads it again and again: the platform layers it links keep
// process-wide tables that an unload would lose (and leak) every time.
namespace cvt {

// Keeps the library holding `address` loaded until the process ends.
void KeepLoaded(const void* address);

}  // namespace cvt

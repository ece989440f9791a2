#pragma once
// Keeps a plug-in mapped once loaded, though the token layer loads and
// unloads it again and again: the platform layers it links keep
// process-wide tables (named objects, the logger's) that an unload would
// lose, and leak, every time.
namespace cvt {

// Makes the library holding that address stay until the process ends.
void KeepLoaded(const void* address);

}  // namespace cvt

// Feeds arbitrary bytes to the language-file loader: any input must be either
// loaded or refused, without reading past it.
#include <cstddef>
#include <cstdint>

#include "rtlib/lang_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLangMap map;
    if (map.LoadBytes(data, size) == 0) (void)map.Get("STR_HELP_FILE");
    return 0;
}

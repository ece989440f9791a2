/*
 * Uses dladdr to find the library holding an address, then reopens it with RTLD_NOLOAD |
 * RTLD_NODELETE so it is never unmapped.
 */
#include "tokenplugins/support/keep_loaded.h"

#include <dlfcn.h>

namespace cvt {

void KeepLoaded(const void* address) {
    Dl_info self{};
    if (::dladdr(address, &self) != 0 && self.dli_fname != nullptr) {
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace cvt

/*
 * Loads and binds the TMEX library under a use count: only the first Load binds, only the last
 * Unload releases, and Reload rebinds while keeping the count.
 */
#include "tokenplugins/cvonewire/tmex_library.h"

#include "tokenplugins/cvonewire/onewire_logger.h"

namespace cvt::onewire {

CvtStatus TmexLibrary::Load() {
    if (uses_ > 0) {
        ++uses_;
        return CVT_OK;
    }
    if (const CvtStatus status = Bind(); status != CVT_OK) return status;
    uses_ = 1;
    return CVT_OK;
}

CvtStatus TmexLibrary::Bind() {
    if (!library_.Load(kTmexLibrary)) {
        ONEWIRE_LOG("LoadLibrary failed: %s: %s\n", kTmexLibrary, library_.error().c_str());
        return CVT_NO_DRIVER;
    }
    bool complete = true;
// Every missing function is logged before giving up, not just the first.
#define ONEWIRE_BIND(name)                                             \
    api_.name = library_.Function<name##_t>(#name);                    \
    if (api_.name == nullptr) {                                        \
        ONEWIRE_LOG("The library %s lacks %s\n", kTmexLibrary, #name); \
        complete = false;                                              \
    }
    ONEWIRE_TMEX_FUNCTIONS(ONEWIRE_BIND)
#undef ONEWIRE_BIND
    if (!complete) {
        library_.Unload();
        // Cleared so no partial set of pointers survives a failed bind.
        api_ = {};
        return CVT_NO_DRIVER;
    }
    return CVT_OK;
}

void TmexLibrary::Unload() {
    if (uses_ == 0) return;
    if (--uses_ == 0) {
        library_.Unload();
        api_ = {};
    }
}

CvtStatus TmexLibrary::Reload() {
    const int uses = uses_;
    library_.Unload();
    api_ = {};
    uses_ = 0;
    if (const CvtStatus status = Bind(); status != CVT_OK) return status;
    // A count of 0 becomes 1, so a successful reload leaves the library loaded; 2 uses stay 2.
    uses_ = uses > 0 ? uses : 1;
    return CVT_OK;
}

}  // namespace cvt::onewire

/*
 * Loads the vendor library once per process and binds every function RUSK_VENDOR_FUNCTIONS lists
 * into one VendorApi table that Bound() keeps. BindVendorLibrary does the work only until one
 * attempt succeeds; after that it just hands out the table's address.
 */
#include "tokenplugins/cvrusk/vendor_library.h"

#include "platform/library/shared_library.h"
#include "tokenplugins/cvrusk/rusk_logger.h"

namespace cvt::rusk {

namespace {

// Kept until the process ends, as the plug-in itself is.
struct BoundLibrary {
    cv::lib::SharedLibrary library;
    VendorApi api;
    bool bound = false;
};

BoundLibrary& Bound() {
    static BoundLibrary* bound = new BoundLibrary;
    return *bound;
}

}  // namespace

CvtStatus BindVendorLibrary(const VendorApi*& api) {
    BoundLibrary& bound = Bound();
    if (!bound.bound) {
        if (!bound.library.Load(kVendorLibrary)) {
            RUSK_LOG("Failed to load the token library %s: %s\n", kVendorLibrary, bound.library.error().c_str());
            return CVT_NO_DRIVER;
        }
        // Every function is tried before giving up, so one failed attempt logs all the missing
        // names at once.
        bool complete = true;
#define RUSK_BIND(name)                                                     \
    bound.api.name = bound.library.Function<name##_t>(#name);               \
    if (bound.api.name == nullptr) {                                        \
        RUSK_LOG("The token library %s lacks %s\n", kVendorLibrary, #name); \
        complete = false;                                                   \
    }
        RUSK_VENDOR_FUNCTIONS(RUSK_BIND)
#undef RUSK_BIND
        if (!complete) {
            // A partial bind is undone and bound stays false, so the next call loads and binds
            // again from the start.
            bound.library.Unload();
            return CVT_NO_DRIVER;
        }
        bound.bound = true;
    }
    api = &bound.api;
    return CVT_OK;
}

}  // namespace cvt::rusk

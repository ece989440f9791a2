// The entry points of the USB token plug-in: it has no settings, and binds
// its library at the first call that needs it.
#include "tokenplugins/cvrusk/rusk_logger.h"
#include "tokenplugins/cvrusk/token_calls.h"
#include "tokenplugins/support/plain_entry_points.h"

using namespace cvt::rusk;

CVT_PLAIN_ENTRY_POINTS(RuskLogger(), "ruToken USB", 0x36)

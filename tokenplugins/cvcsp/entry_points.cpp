// The entry points of the smart-card plug-in: it has no settings and no
// device library to bind.
#include "tokenplugins/cvcsp/object_operations.h"
#include "tokenplugins/cvcsp/plugin_logger.h"
#include "tokenplugins/cvcsp/token_list.h"
#include "tokenplugins/support/plain_entry_points.h"

using namespace cvt::cvcsp;

CVT_PLAIN_ENTRY_POINTS(CardLogger(), "ASE Card (Native mode)",
                       CVT_CAP_SO_PIN | CVT_CAP_USER_PIN | CVT_CAP_PROTECTED_OBJECTS)  // 0x34

#include "tokenplugins/cvcsp/plugin_logger.h"

namespace cvt::cvcsp {

// Never destroyed: a serving thread may still log while the process ends.
CLogger& CardLogger() {
    static CLogger* logger = new CLogger;
    return *logger;
}

}  // namespace cvt::cvcsp

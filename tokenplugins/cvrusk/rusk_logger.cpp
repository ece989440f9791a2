#include "tokenplugins/cvrusk/rusk_logger.h"

namespace cvt::rusk {

// Never destroyed: a serving thread may still log while the process ends.
CLogger& RuskLogger() {
    static CLogger* logger = new CLogger;
    return *logger;
}

}  // namespace cvt::rusk

#include "tokenplugins/cvonewire/onewire_logger.h"

namespace cvt::onewire {

// Never destroyed: a serving thread may still log while the process ends.
CLogger& OnewireLogger() {
    static CLogger* logger = new CLogger;
    return *logger;
}

}  // namespace cvt::onewire

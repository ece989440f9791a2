#include "cvwarden/warden_logger.h"

namespace cvwarden {

CLogger& WardenLogger() {
    static CLogger* logger = new CLogger;  // never destroyed: dialogs may log while the process ends
    return *logger;
}

}  // namespace cvwarden

/*
 * Creates the logger on first call, in a function-local static, and never frees it.
 */
#include "cvfob/token_logger.h"

namespace cvfob {

CLogger& TokenLogger() {
    static CLogger* logger = new CLogger;
    return *logger;
}

}  // namespace cvfob

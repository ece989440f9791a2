#include "tokenplugins/pkcs11/plugin_logger.h"

namespace cvt::pkcs11 {

// Never destroyed: a serving thread may still log while the process ends.
CLogger& PkcsLogger() {
    static CLogger* logger = new CLogger;
    return *logger;
}

}  // namespace cvt::pkcs11

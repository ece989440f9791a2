#include "tokenplugins/pkcs11/plugin_logger.h"

namespace cvt::pkcs11 {

namespace {

CLogger* logger = nullptr;

}  // namespace

CLogger& PkcsLogger() {
    if (logger == nullptr) logger = new CLogger;
    return *logger;
}

void ReleasePkcsLogger() {
    delete logger;
    logger = nullptr;
}

}  // namespace cvt::pkcs11

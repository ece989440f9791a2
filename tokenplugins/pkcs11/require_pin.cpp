/*
 * Reads RequirePIN from the machine's single sign-on key on each call; a key that cannot be opened
 * or a value that cannot be read counts as off.
 */
#include "tokenplugins/pkcs11/require_pin.h"

#include <cstdint>

#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace cvt::pkcs11 {

bool RequirePinSetting() {
    cv::reg::Key key;
    if (cv::reg::Key::Open(cv::reg::Hive::LocalMachine, "Software\\Orvanta\\SingleSignOn", key) !=
        cv::win32::kSuccess) {
        return false;
    }
    uint32_t value = 0;
    return key.GetDword("RequirePIN", value) == cv::win32::kSuccess && value != 0;
}

}  // namespace cvt::pkcs11

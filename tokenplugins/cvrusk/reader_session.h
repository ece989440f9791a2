#pragma once
// The open reader of one token for one plug-in call: found among the
// vendor's readers by its token name, locked against every other process
// for the call, logged in as asked; logged out, unlocked and closed at its
// end. Also the reader enumeration the token listing shares.
#include <cstdint>
#include <string>

#include "cvfob/cvt_types.h"
#include "tokenplugins/cvrusk/vendor_library.h"

namespace cvt::rusk {

// The vendor's readers of our token family are listed under this name.
inline constexpr const char* kReaderFilter = "ruToken";

enum class Login : uint8_t { kAdministrator = RT_RULE_ADMIN, kUser = RT_RULE_USER, kNone = RT_RULE_NONE };

// The failure of the vendor's last call on this thread.
struct VendorError {
    uint32_t system = 0;
    uint16_t card = RTSW_NO_ERROR;
    std::string text;  // "[dwSysErrorCode=%d, wTokenCardErrorCode=0x%04X]"
};
VendorError LastVendorError(const VendorApi& api);

// How hard an enumeration tries.
enum class EnumerationUse {
    kOpen,     // three times, 200 ms apart
    kListing,  // up to 300 times at once while the failure's card code is 0x9000
};

// An enumeration of the readers, closed when it goes.
class ReaderList {
public:
    explicit ReaderList(const VendorApi& api) : api_(api) {}
    ~ReaderList();
    ReaderList(const ReaderList&) = delete;
    ReaderList& operator=(const ReaderList&) = delete;

    CvtStatus Enumerate(EnumerationUse use);
    // The number of readers; negative when the library cannot tell.
    int Count() const;
    // The name of a reader; empty when the library cannot tell.
    std::string Name(int index) const;

private:
    const VendorApi& api_;
    RT_ENUM list_ = nullptr;
};

// The token name of an identifier: "%X".
std::string TokenNameOf(uint32_t id);

class ReaderSession {
public:
    explicit ReaderSession(const VendorApi& api) : api_(api) {}
    ~ReaderSession() { Close(); }
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // Opens the reader holding the token: 0; 7 when no reader holds it; 10
    // when the login is refused; 2 on other failures.
    CvtStatus Open(const char* token, Login login, const char* pin);
    void Close();

    const VendorApi& api() const { return api_; }
    RT_HANDLE reader() const { return reader_; }

private:
    const VendorApi& api_;
    RT_HANDLE reader_ = nullptr;
    bool locked_ = false;
};

}  // namespace cvt::rusk

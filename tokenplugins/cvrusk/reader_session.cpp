/*
 * Wraps the vendor library's reader enumeration and the lifetime of one open reader. ReaderList
 * enumerates with retries chosen by its use and closes the enumeration when destroyed.
 * ReaderSession::Open walks that list and opens each reader in turn, keeping the first whose token
 * identifier, printed by TokenNameOf, equals the asked name. It then locks that reader, drops any
 * earlier login and logs in as asked. Close undoes these steps in reverse and returns at once when
 * no reader is open, so the destructor may follow an explicit Close.
 */
#include "tokenplugins/cvrusk/reader_session.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tokenplugins/cvrusk/rusk_logger.h"

namespace cvt::rusk {

namespace {

constexpr int kOpenTries = 3;
constexpr auto kOpenPause = std::chrono::milliseconds(200);
constexpr int kListingTries = 300;
constexpr uint32_t kReaderNameSize = 1024;

}  // namespace

// rtGetLastError fills both codes, and the text is formatted once here so every log line shows
// them alike. The longest output, an 11-character int plus four hex digits, is 56 characters and
// fits the 80 bytes.
VendorError LastVendorError(const VendorApi& api) {
    VendorError error;
    api.rtGetLastError(&error.system, &error.card);
    char text[80];
    std::snprintf(text, sizeof text, "[dwSysErrorCode=%d, wTokenCardErrorCode=0x%04X]", static_cast<int>(error.system),
                  static_cast<unsigned>(error.card));
    error.text = text;
    return error;
}

ReaderList::~ReaderList() {
    if (list_ != nullptr) api_.rtEnumReadersClose(list_);
}

CvtStatus ReaderList::Enumerate(EnumerationUse use) {
    // Opening gets 3 tries with pauses between them. Listing gets up to 300 immediate tries, but
    // only while the failure carries card code RTSW_NO_ERROR. Any real card error ends a listing
    // at once.
    const int tries = use == EnumerationUse::kOpen ? kOpenTries : kListingTries;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (api_.rtEnumReadersA(kReaderFilter, &list_) != 0) return CVT_OK;
        // Cleared after a failed call so the destructor never closes an enumeration the library
        // did not report as opened.
        list_ = nullptr;
        const VendorError error = LastVendorError(api_);
        if (use == EnumerationUse::kOpen) {
            RUSK_LOG("Try %d: rtEnumReaders failed: %s\n", attempt, error.text.c_str());
            // There is no pause after the last try, so three failed opens sleep 400 ms, not 600.
            if (attempt < tries) std::this_thread::sleep_for(kOpenPause);
        } else if (error.card == RTSW_NO_ERROR) {
            RUSK_LOG("Just for wait...\n");
        } else {
            RUSK_LOG("rtEnumReaders failed: %s\n", error.text.c_str());
            return CVT_ERROR;
        }
    }
    RUSK_LOG("The readers could not be enumerated\n");
    return CVT_ERROR;
}

int ReaderList::Count() const { return api_.rtGetReadersCount(list_); }

std::string ReaderList::Name(int index) const {
    // One byte more than the size handed to the library keeps the name terminated even when the
    // library fills all 1024 bytes.
    std::vector<char> name(kReaderNameSize + 1, '\0');
    if (api_.rtGetReaderNameFromListA(list_, index, name.data(), kReaderNameSize) == 0) return {};
    return std::string(name.data());
}

std::string TokenNameOf(uint32_t id) {
    char name[16];
    // Sixteen bytes hold the at most 8 hex digits of a 32-bit identifier. For example, id 0x1A2B
    // gives "1A2B", uppercase and unpadded, which is the form Open compares against the asked
    // token name.
    std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(id));
    return name;
}

CvtStatus ReaderSession::Open(const char* token, Login login, const char* pin) {
    if (reader_ != nullptr) {
        RUSK_LOG("Reader is already opened!!!\n");
        return CVT_ERROR;
    }
    {
        // The enumeration lives only in this scope, so it is closed before the lock and the login,
        // leaving just the chosen reader open.
        ReaderList readers(api_);
        if (const CvtStatus status = readers.Enumerate(EnumerationUse::kOpen); status != CVT_OK) return status;
        const int count = readers.Count();
        if (count < 0) {
            RUSK_LOG("rtGetReadersCount failed: %s\n", LastVendorError(api_).text.c_str());
            return CVT_ERROR;
        }
        // Stops at the first match. Readers that cannot be named or opened are skipped, and opened
        // ones that do not match are closed at once.
        for (int index = 0; index < count && reader_ == nullptr; ++index) {
            const std::string name = readers.Name(index);
            RT_HANDLE reader = nullptr;
            if (name.empty() || api_.rtOpenReaderA(name.c_str(), &reader) == 0) continue;
            uint32_t id = 0;
            if (api_.rtGetTokenID(reader, &id) != 0 && TokenNameOf(id) == token) {
                RUSK_LOG("The token is found. Stop enumeration\n");
                reader_ = reader;
            } else {
                api_.rtCloseReader(reader);
            }
        }
    }
    if (reader_ == nullptr) {
        RUSK_LOG("Token is not found\n");
        return CVT_NOT_INSERTED;
    }
    // locked_ is set only after rtLock succeeds, so Close never unlocks a reader this session did
    // not lock.
    if (api_.rtLock(reader_) == 0) {
        RUSK_LOG("rtLock failed: %s\n", LastVendorError(api_).text.c_str());
        Close();
        return CVT_ERROR;
    }
    locked_ = true;
    // Drops any login left on the token, so the session holds exactly the asked rights. The result
    // of this call is not checked.
    api_.rtLogout(reader_);
    if (login == Login::kNone) {
        RUSK_LOG("Login is not requested\n");
        return CVT_OK;
    }
    // Login's values are the vendor's rule constants, so the enum passes straight through as the
    // login kind.
    if (api_.rtLoginA(reader_, static_cast<uint8_t>(login), pin) == 0) {
        RUSK_LOG("rtLogin failed: %s\n", LastVendorError(api_).text.c_str());
        Close();
        // Every refused login is reported as a wrong PIN, whatever the card code.
        return CVT_WRONG_PIN;
    }
    return CVT_OK;
}

void ReaderSession::Close() {
    if (reader_ == nullptr) return;
    api_.rtLogout(reader_);
    if (locked_) api_.rtUnlock(reader_);
    api_.rtCloseReader(reader_);
    reader_ = nullptr;
    locked_ = false;
}

}  // namespace cvt::rusk

/*
 * Loads the token layer, opens the configured token and reads the logon object into locked memory.
 * It asks the module for a PIN through the channel whenever the object's flags or the token's
 * answers call for one. The library and the token live only for one TryReadPassword call.
 */
#include "cvgina/helper/read_record.h"

#include "cvgina/cvfob_binding.h"
#include "cvgina/helper/module_channel.h"
#include "cvgina/logon_record.h"
#include "cvgina/noncrypted_logger.h"

namespace cv::logon {

namespace {

constexpr const char* kCannotRead = "It is impossible to read logon data from electronic key";

// Reads the object once it may be read; its status.
CvtStatus ReadObject(const CvfobEntryPoints& calls, CvfobHandle token, CNonCryptedLogger& log, WipedBuffer& record) {
    CV_NCLOG(log, 0, "Calling CvfobReadObject\n");
    int size = 0;
    // The first call passes no buffer to learn the size; a size of zero or less returns that
    // status, which may be CVT_OK with no record.
    CvtStatus status = calls.ReadObject(token, nullptr, kLogonObject, nullptr, 0, &size, nullptr, 0);
    CV_NCLOG(log, 0, "CvfobReadObject complete: status=%d, totalSize=%d\n", status, size);
    if (status != CVT_OK || size <= 0) return status;
    if (!record.Allocate(static_cast<size_t>(size))) {
        CV_NCLOG(log, 0, "Not enough memory to allocate %d bytes\n", size);
        return CVT_NO_MEMORY;
    }
    status = calls.ReadObject(token, nullptr, kLogonObject, record.Data(), size, &size, nullptr, 0);
    CV_NCLOG(log, 0, "CvfobReadObject complete: status=%d, totalSize=%d\n", status, size);
    // A reported size other than the buffer's counts as a read error, and any error wipes and
    // releases the partial record.
    if (status == CVT_OK && static_cast<size_t>(size) != record.Size()) status = CVT_READ_ERROR;
    if (status != CVT_OK) record.Release();
    return status;
}

bool ReadWithToken(const CvfobEntryPoints& calls, CvfobHandle token, CNonCryptedLogger& log,
                   const ModuleChannel& channel, WipedBuffer& record) {
    uint32_t flags = 0;
    const CvtStatus flagStatus = calls.GetObjectFlags(token, nullptr, kLogonObject, &flags, 0);
    if (flagStatus != CVT_OK) {
        CV_NCLOG(log, 0, "Failed to read object flags with status %d\n", flagStatus);
        channel.ShowError(kCannotRead);
        return false;
    }
    // retry tells the module the last PIN was wrong; pinEntered separates a token that asks for a
    // PIN once unasked from one still refusing after a PIN was given.
    bool retry = false;
    bool pinEntered = false;
    for (;;) {
        if ((flags & CVT_OBJ_PIN_REQUIRED) != 0) {
            CV_NCLOG(log, 0, "PIN is required. Creating a dialog...\n");
            const WipedBuffer pin = channel.AskPin(retry);
            if (pin.Empty()) {
                CV_NCLOG(log, 0, "User refused to enter PIN\n");
                return false;
            }
            calls.EnterPIN(token, reinterpret_cast<const char*>(pin.Data()));
            pinEntered = true;
            CV_NCLOG(log, 0, "PIN has been entered\n");
        }
        const CvtStatus status = ReadObject(calls, token, log, record);
        if (status == CVT_OK) {
            CV_NCLOG(log, 0, "Success\n");
            return true;
        }
        // A wrong PIN loops back to a new prompt marked as a retry, so the loop ends only on
        // success, a refused prompt or another error.
        if (status == CVT_WRONG_PIN) {
            CV_NCLOG(log, 0, "User entered invalid PIN, let him retry\n");
            retry = true;
            flags |= CVT_OBJ_PIN_REQUIRED;
            continue;
        }
        // A token that still wants a PIN after one was given would ask for ever.
        if (status == CVT_PIN_REQUIRED && !pinEntered) {
            CV_NCLOG(log, 0, "!WARNING: Pin is required for non-protected object!\n");
            flags |= CVT_OBJ_PIN_REQUIRED;
            continue;
        }
        CV_NCLOG(log, 0, "Failed to read object with status %d\n", status);
        channel.ShowError(kCannotRead);
        return false;
    }
}

}  // namespace

bool TryReadPassword(CNonCryptedLogger& log, const ModuleChannel& channel, WipedBuffer& record) {
    // Released first, so a failed read leaves no earlier record behind.
    record.Release();
    log.Indent(1);
    CV_NCLOG(log, 0, "Reading user credentials from key...\n");
    CV_NCLOG(log, 0, "Initializing cvfob...\n");
    bool read = false;
    // Its inner-scope token is destroyed before it, so the token is closed before the library
    // goes.
    CCvfobDLL cvfob(log);
    if (!cvfob.IsLoaded()) {
        CV_NCLOG(log, 0, "Failed to load cvfob; skipping authorization by key\n");
    } else {
        CTokenHandle token(cvfob.Calls(), log, CTokenHandle::Opener::kLogonHelper);
        if (token.Get() == nullptr) {
            CV_NCLOG(log, 0, "Failed to open token\n");
        } else {
            read = ReadWithToken(cvfob.Calls(), token.Get(), log, channel, record);
        }
    }
    // Balances the Indent(1) on every path, since nothing returns earlier.
    log.Indent(-1);
    return read;
}

}  // namespace cv::logon

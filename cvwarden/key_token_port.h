#pragma once
// What the key manager asks of the token layer, for one dialog: the device
// of the configured plug-in opened again at every refresh, and the token
// operations on it. Statuses are the layer's; it shows its own error boxes
// and PIN dialogs (operation flags 31).
#include <cstdint>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"
#include "cvwarden/key_types.h"
#include "volume/keys/secure_memory.h"

class QWidget;

namespace cvwarden {

class KeyTokenPort {
public:
    virtual ~KeyTokenPort() = default;

    // The window that owns the layer's boxes and PIN dialogs from now on.
    virtual void SetParent(QWidget* parent) = 0;
    // Closes any open device and opens the configured plug-in's again; false
    // when no plug-in is configured or it cannot be opened.
    virtual bool Reopen() = 0;
    virtual void Close() = 0;
    // Whether a device is open.
    virtual bool IsOpen() const = 0;
    // The configured plug-in's record; false when it cannot be read.
    virtual bool DeviceInfo(CvtDeviceInfo& info) = 0;
    // The names of the present tokens (count, total).
    virtual CvtStatus Tokens(std::vector<std::string>& names, int& total) = 0;
    virtual CvtStatus SelectToken(const std::string& token) = 0;
    virtual bool LibraryInfo(CvtLibraryInfo& info) = 0;
    virtual CvtStatus TokenInfo(CvtTokenInfo& info) = 0;
    // The object names of the selected token, as 32-byte nameSlots.
    virtual CvtStatus Objects(std::vector<uint8_t>& nameSlots, int& count) = 0;
    // The object's size (no data read).
    virtual CvtStatus ObjectSize(const ObjectName& name, int& size) = 0;
    // Reads the object into `data` (its size); `size` is what the token gave.
    virtual CvtStatus ReadObject(const ObjectName& name, cv::volume::CSecureMemory& data, int& size) = 0;
    virtual CvtStatus WriteObject(const ObjectName& name, const uint8_t* data, uint32_t size, uint32_t objectFlags) = 0;
    virtual CvtStatus DeleteObject(const ObjectName& name) = 0;
    virtual CvtStatus ChangePin() = 0;
};

}  // namespace cvwarden

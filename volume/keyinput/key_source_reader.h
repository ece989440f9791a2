#pragma once
// What a key dialog reads from its key-source group: the key mode, the
// password, the token object, the key file, and the record of the choice.
// CKeyInputGroup (widgets/) is the group on a dialog's widgets.
#include <cstdint>
#include <string>

namespace cv::volume {

class CSecureMemory;
class KeyModeSetting;

class KeySourceReader {
public:
    virtual ~KeySourceReader() = default;
    virtual uint32_t GetKeyMode(bool quiet) const = 0;
    virtual bool GetPassword(CSecureMemory& buffer, bool quiet) const = 0;
    virtual bool GetSelectedObject(std::string& name) const = 0;
    virtual std::string GetKeyFileName() const = 0;
    virtual void SaveKeyMode(KeyModeSetting* setting) const = 0;
    virtual void FocusPassword() const = 0;
};

}  // namespace cv::volume

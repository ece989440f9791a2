#pragma once
// The key manager's port to the token layer: the device of the plug-in the
// machine settings name, opened with its settings and operation flags 31,
// owned by one dialog.
#include <QWidget>
#include <string>

#include "cvfob/cvfob_api.h"
#include "cvwarden/key_token_port.h"

namespace cvwarden {

class LayerKeyPort : public KeyTokenPort {
public:
    ~LayerKeyPort() override { Close(); }
    void SetParent(QWidget* parent) override { parent_ = parent; }
    // The open device, or null.
    CvfobHandle handle() const { return handle_; }

    bool Reopen() override;
    void Close() override;
    bool IsOpen() const override { return handle_ != nullptr; }
    bool DeviceInfo(CvtDeviceInfo& info) override;
    CvtStatus Tokens(std::vector<std::string>& names, int& total) override;
    CvtStatus SelectToken(const std::string& token) override;
    bool LibraryInfo(CvtLibraryInfo& info) override;
    CvtStatus TokenInfo(CvtTokenInfo& info) override;
    CvtStatus Objects(std::vector<uint8_t>& nameSlots, int& count) override;
    CvtStatus ObjectSize(const ObjectName& name, int& size) override;
    CvtStatus ReadObject(const ObjectName& name, cv::volume::CSecureMemory& data, int& size) override;
    CvtStatus WriteObject(const ObjectName& name, const uint8_t* data, uint32_t size, uint32_t objectFlags) override;
    CvtStatus DeleteObject(const ObjectName& name) override;
    CvtStatus ChangePin() override;

private:
    QWidget* parent_ = nullptr;
    CvfobHandle handle_ = nullptr;
    std::string plugin_;
};

}  // namespace cvwarden

#pragma once
// The header objects of the configured token device (KeyDevice): each call
// opens the device, requires exactly one token present, does its operation
// and closes the device again. The token layer shows its own dialogs (the
// PIN, waiting for the token) and, for the list, a read and a write, what
// failed; asking whether an object exists shows nothing. Failures reach the
// caller as false.
#include "volume/headerfile/header_objects.h"

namespace cv::volume {

class TokenHeaderObjects : public HeaderObjectStore {
public:
    // `parent`: the QWidget* the token layer's dialogs belong to, or null.
    explicit TokenHeaderObjects(void* parent) : parent_(parent) {}

    bool Exists(const std::string& objectName) override;
    bool Write(const std::string& objectName, std::span<const uint8_t> data) override;
    // An object larger than the largest header block is not read.
    bool Read(const std::string& objectName, std::vector<uint8_t>& data) override;
    bool List(std::vector<std::string>& objectNames) override;

private:
    void* parent_;
};

}  // namespace cv::volume

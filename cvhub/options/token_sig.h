#pragma once
// The image key object on the inserted token that opens an image: what an
// automatic-mount entry remembers of its key ("token name:object name").
class QWidget;

namespace cv::hub {

inline constexpr unsigned kTokenSigSize = 64;

// True when exactly one token is present on the configured device and one of
// its "I" objects, used as the only key source, opens the image; out (64
// bytes, zeroed first) then holds "<token>:<object>". The device is closed in
// every case; no device, no token, two tokens or no opening object give false.
bool GetTokenSig(QWidget* parent, char* out, const char* imagePath);

}  // namespace cv::hub

#pragma once
// The token access layer's exports that key building and the key dialogs
// call, bound by their signatures: the layer itself (libcvfob.so beside the program, loaded on
// first use, so a process that never reads a token object never loads it),
// or a stand-in that a test installs.
#include <string>

#include "cvfob/cvfob_api.h"
#include "platform/library/shared_library.h"

namespace cv::volume {

struct TokenApi {
    decltype(&CvfobOpenDevice) OpenDevice;
    decltype(&CvfobGetTokens) GetTokens;
    decltype(&CvfobSelectToken) SelectToken;
    decltype(&CvfobEnterPIN) EnterPIN;
    decltype(&CvfobReadObject) ReadObject;
    decltype(&CvfobGetObjects) GetObjects;
    decltype(&CvfobWriteObject) WriteObject;
    decltype(&CvfobCloseDevice) CloseDevice;
    // The plug-in's token-change event, of the same layer as the device.
    decltype(&CvfobCreateEvent) CreateEvent;
};

// Loads the layer at path into library and binds its exports into api;
// false when it cannot be loaded or lacks one of them.
bool BindTokenLayer(lib::SharedLibrary& library, const std::string& path, TokenApi& api);

// The installed stand-in, else the layer's exports; null when the layer
// cannot be loaded or lacks one of them.
const TokenApi* GetTokenApi();

// Installs a stand-in (null: the layer again); returns the one before. The
// stand-in must outlive its installation.
const TokenApi* SetTokenApi(const TokenApi* api);

}  // namespace cv::volume

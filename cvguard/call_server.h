#pragma once
// What the mount service hosts while it runs: the server that answers the
// driver's inverted calls. The service only starts and stops it.
#include <functional>
#include <memory>
#include <string>

class ICallServer {
public:
    virtual ~ICallServer() = default;
    // False when the server cannot serve (the driver cannot be reached).
    virtual bool Start() = 0;
    // Before the server stops: the driver's disks are dismounted while the
    // server still answers for them, so that what they hold reaches their
    // images and no file system is cut off from its road.
    virtual void DismountDisks() = 0;
    virtual void Stop() = 0;
    // `lost` runs once, on a server thread, when the driver's connection
    // closes under the running server (the driver host ended).
    virtual void SetDriverLostHandler(std::function<void()> lost) = 0;
};

// Builds the server for the cipher plug-in folder.
using CallServerFactory = std::function<std::unique_ptr<ICallServer>(const std::string& pluginsFolder)>;

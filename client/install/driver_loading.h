#pragma once
// The process's connection to the driver: LoadDrivers registers and starts
// the driver host ("cvdrv") and the mount service ("cvguard") as needed and
// opens "\\.\cvdrv". Every mount operation calls it first.
#include <string_view>

#include "platform/devio/device_handle.h"

namespace cv::volume {

// Makes the driver handle valid if it can; does nothing while it is. One run
// at a time per process: callers that arrive during a run wait for it and
// take its result. Only root registers and starts services; anyone else gets
// the handle only when the driver host already runs. A program named
// "cvnrcs" (the remote-administration agent) registers and starts nothing.
void LoadDrivers();

// Connects to the driver host and hangs up, starting nothing: the host
// makes the caller's runtime folder under a state root of its own. Whether
// the host answered.
bool ReachDriverHost();

// The process-wide driver handle: null until LoadDrivers opened it, then
// kept until the process ends.
devio::DeviceHandle* DriverHandle();

// Set once LoadDrivers initialised the cipher host with the "CryptPlugins"
// folder beside the program (the program ends the host at exit).
bool CipherHostInitialised();

// Whether a program path names the remote-administration agent: its file
// name ends in "cvnrcs" (any case) after at least one more character.
bool IsRemoteAgentProgram(std::string_view programPath);

}  // namespace cv::volume

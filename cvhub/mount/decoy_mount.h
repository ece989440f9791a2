#pragma once
// The decoy images: what happens when the key entered does not open the
// image. The decoy of an image is the file of the same name in the decoy
// folder ("FalseDir"). With "FalseMount", a key that opens the decoy mounts
// it instead (after exchanging it with the image under "FalseMountExchange").
// With "FalseDestroy" or "FalseDestroyKey", a password that is the real one
// with three characters added re-keys the decoy to the entered key, puts it
// in the image's place, and destroys the real image ("FalseDestroy") and/or
// its token object and key file ("FalseDestroyKey") before mounting it.
//
// Every step's failure stops the steps: nothing later is wiped or mounted,
// so a decoy folder that cannot take the exchange never costs the image.
#include <cstdint>
#include <string>

#include "cvhub/mount/mount_driver.h"

namespace cv::hub {

// The mount that did not open: what was asked and the key material built.
struct DecoyAttempt {
    volume::MountRequest request;  // the image, the mount point, the key sources and the key built
    const char* password = "";     // UTF-8, the password entered ("" without one)
    void* parent = nullptr;        // a QWidget* owning the token layer's dialogs
};

enum class DecoyResult {
    kNothing,  // nothing was mounted: the wrong key is reported as such
    kSilent,   // stopped without a message of its own (a key could not be built)
    kFailed,   // a step failed and its error was shown
    kMounted,  // a decoy is mounted at the chosen mount point
};

// The decoy's path for an image; empty without a decoy folder, or when the
// image is its own decoy.
std::string DecoyPathOf(const std::string& imagePath);

DecoyResult RunDecoySteps(MountDriver& driver, const DecoyAttempt& attempt);

}  // namespace cv::hub

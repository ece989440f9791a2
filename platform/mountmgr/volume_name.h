#pragma once
// Volume names "\??\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": a fresh
// random GUID for every disk arrival.
#include <string>
#include <string_view>

namespace cv {

std::string NewVolumeName();

// True for exactly that form (hexadecimal digits of either case).
bool IsVolumeName(std::string_view name);

}  // namespace cv

#pragma once
// The folders of the build a test belongs to. They are compiled into one
// file only (build_paths.cpp), not into every test, so that a test's object
// code is the same in every checkout and a fresh clone's build takes it from
// the compiler cache.

#include <string>

namespace cv::testing {

// The installation folder (build/dist): programs, libraries, plug-ins, texts.
const std::string& DistDir();
// The checkout the build was configured from.
const std::string& SourceDir();
// Where the test programs and their helper programs are built (build/tests).
const std::string& TestBinDir();

}  // namespace cv::testing

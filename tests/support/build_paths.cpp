/*
 * Each accessor returns a function-local static string, built once from a macro the build defines
 * and shared by every caller.
 */
#include "tests/support/build_paths.h"

namespace cv::testing {

const std::string& DistDir() {
    static const std::string dir = CRYVANE_DIST_DIR;
    return dir;
}

const std::string& SourceDir() {
    static const std::string dir = CRYVANE_SOURCE_DIR;
    return dir;
}

const std::string& TestBinDir() {
    static const std::string dir = CRYVANE_TEST_BIN_DIR;
    return dir;
}

}  // namespace cv::testing

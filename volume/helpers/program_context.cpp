/*
 * Each object is a function-local static, built on its first call and shared by the whole process.
 */
#include "volume/helpers/program_context.h"

namespace cv::volume {

CLangMap& ProgramTextMap() {
    static CLangMap map;
    return map;
}

CLogger& ProgramLogger() {
    static CLogger logger;
    return logger;
}

}  // namespace cv::volume

/*
 * Gives the engine one logger, built on first call and shared by every caller.
 */
#include "volume/image_log.h"

namespace cv::volume {

CLogger& ImageLogger() {
    static CLogger logger;
    return logger;
}

}  // namespace cv::volume

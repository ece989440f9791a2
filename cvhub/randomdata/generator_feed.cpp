/*
 * Passes the bytes of the gathered points to OpenSSL's RAND_add with zero entropy, and skips spans
 * that are empty or too large for an int.
 */
#include "cvhub/randomdata/generator_feed.h"

#include <openssl/rand.h>

#include <climits>

namespace cv::hub {

void AddPointsToGenerator(std::span<const uint32_t> points) {
    const size_t bytes = points.size_bytes();
    if (bytes == 0 || bytes > size_t(INT_MAX)) return;
    RAND_add(points.data(), int(bytes), 0.0);
}

}  // namespace cv::hub

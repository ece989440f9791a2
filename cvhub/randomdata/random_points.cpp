/*
 * Keeps the counting behind the random data dialog. SetWanted fixes the number of words, and Begin
 * wipes the last run and stores the bar's range. OnMove then appends words until that number is
 * held, and on the next move it reports OK once.
 */
#include "cvhub/randomdata/random_points.h"

#include <openssl/crypto.h>

namespace cv::hub {

uint32_t RandomPoints::SetWanted(uint32_t bytes) {
    // The sum is done in 64 bits so 0xFFFFFFFF does not wrap: it gives 0x40000000 points, whose
    // byte count wraps to 0 on return.
    wanted_ = uint32_t((uint64_t(bytes) + 3) / 4);
    return wanted_ * 4;
}

void RandomPoints::Begin(int low, int high) {
    Wipe();
    low_ = low;
    high_ = high;
    okEnabled_ = false;
    points_.reserve(wanted_);
}

RandomPoints::Step RandomPoints::OnMove(uint32_t positionWord) {
    Step step;
    if (points_.size() < wanted_) {
        points_.push_back(positionWord);
        // The bar counts from 0 over the range's width; the low limit is not added.
        const uint64_t width = uint32_t(high_ - low_);
        step.barMoved = true;
        // With 512 points wanted and a range of 0 to 7, the 256th point gives 256*7/512 = 3.
        step.bar = int(points_.size() * width / wanted_);
        return step;
    }
    if (!okEnabled_) {
        okEnabled_ = true;
        step.enableOk = true;
    }
    return step;
}

void RandomPoints::Wipe() {
    // The words are zeroed before clear, so the gathered positions are not left in the buffer.
    if (!points_.empty()) OPENSSL_cleanse(points_.data(), points_.size() * sizeof(uint32_t));
    points_.clear();
}

}  // namespace cv::hub

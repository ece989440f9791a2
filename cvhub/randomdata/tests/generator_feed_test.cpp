// The gathered points reach the process's random generator as input counted
// as no entropy. A recording generator method stands in for OpenSSL's own.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "cvhub/randomdata/generator_feed.h"

namespace cv::hub {
namespace {

// These hold what the recording generator last saw: the added bytes, their entropy estimate and
// the number of add calls.
std::vector<uint8_t> gAdded;
double gEntropy = -1;
int gAdds = 0;

// Serves as the add callback of the test's RAND_METHOD and copies the buffer, so the test can
// compare it byte for byte with the points.
int RecordAdd(const void* buffer, int size, double entropy) {
    ++gAdds;
    gAdded.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    gEntropy = entropy;
    return 1;
}

// For the length of one test, installs a method in which only add is set, and puts the previous
// method back when destroyed.
class RecordingGenerator {
public:
    RecordingGenerator() {
        previous_ = RAND_get_rand_method();
        method_.add = RecordAdd;
        RAND_set_rand_method(&method_);
        // The count is reset after the swap, so earlier tests cannot add to it.
        gAdds = 0;
    }
    ~RecordingGenerator() { RAND_set_rand_method(previous_); }

private:
    RAND_METHOD method_{};
    const RAND_METHOD* previous_ = nullptr;
};

TEST(GeneratorFeedTest, PointsAreAddedAsInputWithoutEntropy) {
    RecordingGenerator generator;
    const std::vector<uint32_t> points{0x00140010, 0x00150011, 0xFFFF0000};
    AddPointsToGenerator(points);
    ASSERT_EQ(gAdds, 1);
    ASSERT_EQ(gAdded.size(), points.size() * 4);
    EXPECT_EQ(std::memcmp(gAdded.data(), points.data(), gAdded.size()), 0);
    EXPECT_EQ(gEntropy, 0.0);
    // An empty span must not reach RAND_add at all.
    AddPointsToGenerator({});
    EXPECT_EQ(gAdds, 1) << "nothing gathered, nothing added";
}

// Runs with the real generator: after 2048 bytes of identical points have been added, two draws of
// 32 bytes still differ.
TEST(GeneratorFeedTest, TheSystemGeneratorStillServes) {
    const std::vector<uint32_t> points(512, 0x00010001);
    AddPointsToGenerator(points);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(RAND_bytes(a, sizeof a), 1);
    ASSERT_EQ(RAND_bytes(b, sizeof b), 1);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
}  // namespace cv::hub

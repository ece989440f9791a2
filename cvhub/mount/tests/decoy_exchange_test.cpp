// A decoy folder on a small file system of its own (a tmpfs that cannot take
// the image): the exchange of the image and its decoy fails, and the steps
// stop there - the real image stays whole and opens as before, nothing is
// wiped and nothing is mounted.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cvhub/mount/tests/decoy_fixture.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

class DecoyExchangeTest : public testing::DecoyTest {
protected:
    void SetUp() override {
        DecoyTest::SetUp();
        small_ = root() / "small";
        fs::create_directories(small_);
        if (::mount("cvdecoy", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0) {
            const int error = errno;
            small_.clear();
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(error);
        }
    }
    void TearDown() override {
        if (!small_.empty()) ::umount2(small_.c_str(), MNT_DETACH);
        DecoyTest::TearDown();
    }

    fs::path small_;
};

TEST_F(DecoyExchangeTest, AFailedExchangeDestroysAndMountsNothing) {
    UseDecoyFolder(small_);
    MakeImage(image_, "real-secret", 2048);  // 1 MiB: more than the decoy folder holds
    const std::string image = Read(image_);

    const struct {
        const char* what;
        bool falseMount;
        bool destroy;
        std::string password;
    } cases[] = {
        {"the decoy's key with the exchange", true, false, "real-secret"},
        {"the destroying password", false, true, "real-secret!!!"},
    };
    for (const auto& c : cases) {
        MakeImage(decoy_, "real-secret");
        ASSERT_EQ(volume::SetFalseMount(c.falseMount), 0u);
        ASSERT_EQ(volume::SetFalseMountExchange(c.falseMount), 0u);
        ASSERT_EQ(volume::SetFalseDestroy(c.destroy), 0u);
        ASSERT_EQ(volume::SetFalseDestroyKey(c.destroy), 0u);
        boxes_.shown.clear();
        driver_.mounts.clear();
        EXPECT_EQ(Enter(c.password), MountOutcome::kStay) << c.what;
        EXPECT_EQ(driver_.mounts.size(), 1u) << c.what << ": only the first, refused mount";
        EXPECT_FALSE(decoyMounted_);
        ASSERT_EQ(boxes_.shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes_.shown[0].text.rfind("STR_ERROR_MOUNT", 0), 0u) << c.what << ": " << boxes_.shown[0].text;
        EXPECT_EQ(Read(image_), image) << c.what << ": the real image stays whole";
        EXPECT_TRUE(Opens(image_, "real-secret")) << c.what;
        EXPECT_TRUE(fs::exists(decoy_)) << c.what;
        EXPECT_EQ(fs::directory_iterator(small_)->path(), decoy_) << c.what << ": no leftovers";
    }
}

}  // namespace
}  // namespace cv::hub

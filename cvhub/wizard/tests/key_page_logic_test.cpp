// The key page's Next: the request's key fields from the key-source
// controls, the key file's test, and the random data dialog last.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cvhub/wizard/key_page_logic.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/recording_boxes.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// Controls that answer as set up.
class FakeControls : public KeyPageSources {
public:
    // mode is a bit set used by GetPassword below: bit 1 selects the password. The tests also
    // combine 2 and 4 with the token object and the key file.
    uint32_t mode = 1;
    bool passwordOk = true;
    std::string password = "correct horse";
    bool objectOk = true;
    std::string object = "I:disk key";
    std::string keyFile;

    uint32_t GetKeyMode(bool) override { return mode; }
    // The whole buffer is zeroed first, even when the password is refused. Copying at most size -
    // 1 bytes then leaves the final zero in place as a terminator.
    bool GetPassword(char* buffer, uint32_t size, bool) override {
        std::memset(buffer, 0, size);
        if (!passwordOk) return false;
        if ((mode & 1) != 0) std::strncpy(buffer, password.c_str(), size - 1);
        return true;
    }
    // On failure name is left untouched, which imitates a control that has nothing selected.
    bool GetSelectedObject(std::string& name) override {
        if (objectOk) name = object;
        return objectOk;
    }
    std::string GetKeyFileName() override { return keyFile; }
};

class KeyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(root_ / "key.bin") << "key material";
        fs::create_directory(root_ / "folder");
        ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
        // The request's password points into buffer_, so the tests can inspect the raw bytes the
        // page wrote or cleared.
        request_.password = buffer_;
    }
    test::ScopedStateRoot state_;
    const fs::path root_ = state_.path();
    char buffer_[volume::kRequestPasswordSize] = {};
    volume::ImageCreateRequest request_;
};

TEST_F(KeyPageTest, TheRequestGetsTheChosenSources) {
    FakeControls controls;
    controls.mode = 1 | 2 | 4;
    controls.keyFile = (root_ / "key.bin").string();
    int gathered = 0;
    // The callback counts its calls and reports success. gathered == 1 then shows the random data
    // step ran exactly once.
    ASSERT_TRUE(KeyPageNext(controls, request_, true, [&] { return ++gathered > 0; }));
    EXPECT_STREQ(request_.password, "correct horse");
    // 13 is the length of "correct horse", 7 + 1 + 5 characters.
    EXPECT_EQ(request_.passwordLength, 13u);
    EXPECT_EQ(request_.tokenObject, "I:disk key");
    EXPECT_EQ(request_.keyFile, controls.keyFile);
    EXPECT_EQ(request_.KeyMode(), 7u);
    EXPECT_EQ(gathered, 1);

    // A second pass with the key file only: nothing of the first stays.
    controls.mode = 4;
    // The callback here would report failure, yet Next succeeds, so with the third argument false
    // the random data result does not decide the outcome.
    ASSERT_TRUE(KeyPageNext(controls, request_, false, [] { return false; }));
    EXPECT_EQ(request_.passwordLength, 0u);
    // Every byte of the buffer is checked, not just the length, so no part of the earlier password
    // may survive.
    EXPECT_EQ(std::string(buffer_, sizeof buffer_), std::string(sizeof buffer_, '\0'));
    EXPECT_TRUE(request_.tokenObject.empty());
    EXPECT_EQ(request_.KeyMode(), 4u);
}

// Every case must keep the page (return false). A non-null box is a message key that the single
// recorded box must start with. A null box means the page showed nothing itself.
TEST_F(KeyPageTest, EachRefusalKeepsThePageWithItsMessage) {
    const struct {
        const char* what;
        uint32_t mode;
        bool passwordOk, objectOk;
        std::string keyFile;
        bool randomDone;
        const char* box;  // null: no box of the page's own
    } cases[] = {
        {"no source", 0, true, true, "", true, nullptr},
        {"password refused", 1, false, true, "", true, nullptr},
        {"no token object", 2, true, false, "", true, nullptr},
        {"no key file named", 4, true, true, "", true, nullptr},
        {"key file missing", 4, true, true, (root_ / "gone").string(), true, "STR_FILE_NOT_FOUND"},
        {"key file folder missing", 4, true, true, (root_ / "gone/key").string(), true, "STR_FILE_NOT_FOUND"},
        {"key file is a folder", 4, true, true, (root_ / "folder").string(), true, "STR_CANT_READ_FILEKEY"},
        {"key file is a FIFO", 4, true, true, (root_ / "pipe").string(), true, "STR_CANT_READ_FILEKEY"},
        {"random data cancelled", 1, true, true, "", false, nullptr},
    };
    for (const auto& c : cases) {
        // A new recorder per case keeps boxes from an earlier case out of shown.
        volume::testing::RecordingBoxes boxes;
        FakeControls controls;
        controls.mode = c.mode;
        controls.passwordOk = c.passwordOk;
        controls.objectOk = c.objectOk;
        controls.keyFile = c.keyFile;
        EXPECT_FALSE(KeyPageNext(controls, request_, true, [&] { return c.randomDone; })) << c.what;
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.shown.empty()) << c.what;
        } else {
            ASSERT_EQ(boxes.shown.size(), 1u) << c.what;
            // rfind with position 0 matches only at the start of the text, so this is a prefix
            // test on the message.
            EXPECT_EQ(boxes.shown[0].text.rfind(c.box, 0), 0u) << c.what << ": " << boxes.shown[0].text;
        }
    }
}

// The file made read-only by chmod 0400 still opens, which shows the test asks for read access
// alone. The FIFO returns at once with an error instead of waiting for a writer.
TEST_F(KeyPageTest, TheKeyFileTestOpensForReadingOnly) {
    EXPECT_EQ(TestOpenKeyFile((root_ / "key.bin").string()), 0u);
    EXPECT_EQ(TestOpenKeyFile((root_ / "gone").string()), 2u);
    EXPECT_EQ(TestOpenKeyFile((root_ / "pipe").string()), 222u) << "a FIFO is refused without blocking";
    ::chmod((root_ / "key.bin").c_str(), 0400);
    EXPECT_EQ(TestOpenKeyFile((root_ / "key.bin").string()), 0u);
}

}  // namespace
}  // namespace cv::hub

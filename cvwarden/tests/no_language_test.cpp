// The key manager without any language file: every object listed in the
// English form and acted on by its real name, no box shown. Its own program,
// since the texts are read once per process.
#include <gtest/gtest.h>

#include "cvwarden/key_manager.h"
#include "cvwarden/tests/key_fakes.h"
#include "cvwarden/warden_texts.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"

namespace cvwarden {
namespace {

class NoLanguageTest : public cv::volume::testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        SetLanguageFolder(root() / "Language");  // no such folder
    }

    testing::MemoryTokenPort port_;
    cv::volume::testing::RecordingBoxes boxes_;
};

TEST_F(NoLanguageTest, ObjectsAreListedInEnglishAndActedOnByTheirNames) {
    port_.objects = {
        {"BSingleSignOn", {1}}, {"Hh", {2}}, {"Ik1", {3}}, {"Nn", {4}}, {"Pp", {5}}, {"Ww", {6}}, {"Z%s", {7}}};
    KeyManager manager(port_, 0);
    const KeyManagerView& view = manager.Refresh();
    ASSERT_TRUE(view.tokenPresent);
    std::vector<std::string> texts;
    for (const KeyListEntry& entry : view.entries) texts.push_back(entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Single sign-on profile SingleSignOn", "Header backup h", "Image key k1",
                                               "Notebook n", "Partition key p", "Logon record w", "Z%s"}));
    EXPECT_EQ(view.infoText, "PKCS #11: road\nFree memory: 10 KB of 32 KB\nLibrary version: 2.6");
    testing::ExpectEachEntryDeletesItsObject(manager, port_);
    EXPECT_TRUE(boxes_.shown.empty()) << "without files no key counts as missing";
}

}  // namespace
}  // namespace cvwarden

// The messages of the image operations and the letter proposed for an
// image named on the command line.
#include <gtest/gtest.h>

#include <string>

#include "cvhub/operations/command_line_letter.h"
#include "cvhub/operations/operation_messages.h"

namespace cv::hub {
namespace {

// Each row pairs a creation result code with the message key expected for it and with whether
// system error text goes with it. Codes 3 and 12 share STR_NO_MEMORY, 1 and 2 share
// STR_CREATE_ERROR and differ only in the system text, and both 17 and -1 give STR_CREATE_ERROR
// without system text.
TEST(OperationMessagesTest, EachCreationResultHasItsMessage) {
    const struct {
        int result;
        const char* key;
        bool systemText;
    } cases[] = {{1, "STR_CREATE_ERROR", true},     {2, "STR_CREATE_ERROR", false},  {3, "STR_NO_MEMORY", false},
                 {12, "STR_NO_MEMORY", false},      {6, "STR_LONG_FILENAME", false}, {7, "STR_CREATE_NO_LETTER", false},
                 {8, "STR_SIZE_BIG", false},        {9, "STR_CREATE_HEADER", false}, {10, "STR_ERROR_FORMAT", false},
                 {14, "STR_MOUNT_ON_CRYPT", false}, {17, "STR_CREATE_ERROR", false}, {-1, "STR_CREATE_ERROR", false},
                 {28, "STR_CREATE_FILL", true}};
    for (const auto& c : cases) {
        const CreateFailureMessage message = CreateResultMessage(c.result);
        // The result code is streamed into any failure, so a failing row names its code.
        EXPECT_STREQ(message.key, c.key) << c.result;
        EXPECT_EQ(message.withSystemText, c.systemText) << c.result;
    }
}

// A shrink result can give more than one box. Code 3 gives the memory box and then the unsupported
// box, all boxes of one result carry the same icon, and only 0 is informational.
TEST(OperationMessagesTest, EachShrinkResultHasItsBoxes) {
    using volume::BoxIcon;
    const struct {
        int result;
        std::vector<std::string> keys;
        BoxIcon icon;
    } cases[] = {{0, {"STR_SHRINK_SUCCESS"}, BoxIcon::kInformation},
                 {3, {"STR_NO_MEMORY", "STR_SHRINK_UNSUPPORTED"}, BoxIcon::kError},
                 {20, {"STR_SHRINK_UNSUPPORTED"}, BoxIcon::kError},
                 {18, {"STR_SHRINK_ACCESSDENIED"}, BoxIcon::kError},
                 {2, {"STR_SHRINK_DRIVERERROR"}, BoxIcon::kError},
                 {17, {"STR_SHRINK_DRIVERERROR"}, BoxIcon::kError}};
    for (const auto& c : cases) {
        std::vector<std::string> keys;
        // Keys are collected in the order returned, so the comparison below checks the order of
        // the boxes as well as which boxes appear.
        for (const ShrinkBox& box : ShrinkResultBoxes(c.result)) {
            keys.emplace_back(box.key);
            EXPECT_EQ(box.icon, c.icon) << c.result;
        }
        EXPECT_EQ(keys, c.keys) << c.result;
    }
}

// Builds a drive-letter mask with bit 0 for 'A'. For example, "ZY" sets bits 25 and 24. Only
// uppercase A to Z give a bit inside the 32-bit mask.
uint32_t Letters(const char* letters) {
    uint32_t mask = 0;
    for (const char* at = letters; *at != '\0'; ++at) mask |= 1u << (*at - 'A');
    return mask;
}

// The slot counts from C, so 'Z' - 'C' is 23. A letter set in either mask is skipped and the
// highest free one is taken. A and B have no effect, slot 0 is C itself, and when D to Z and C are
// all taken the result is -1.
TEST(CommandLineLetterTest, TheHighestLetterFreeOfBothMasks) {
    const struct {
        const char* driver;
        const char* system;
        int slot;  // -1: none
    } cases[] = {
        {"", "", 'Z' - 'C'},
        {"Z", "", 'Y' - 'C'},
        {"", "ZY", 'X' - 'C'},  // letters the system uses are not proposed
        {"Z", "YX", 'W' - 'C'},
        {"DEFGHIJKLMNOPQRSTUVWXYZ", "C", -1},
        {"", "DEFGHIJKLMNOPQRSTUVWXYZ", 0},
        {"", "AB", 'Z' - 'C'},
    };
    for (const auto& c : cases) {
        // Both letter strings go into the failure message, so the case can be identified.
        EXPECT_EQ(ProposeLetterSlot(Letters(c.driver), Letters(c.system)), c.slot) << c.driver << " / " << c.system;
    }
}

}  // namespace
}  // namespace cv::hub

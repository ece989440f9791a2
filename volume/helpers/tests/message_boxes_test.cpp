/*
 * Tests error texts and message boxes. FormatSystemErrorMessage uses a translated format only when
 * its conversions are exactly a text, a number and a text. SystemErrorText has texts for the codes
 * the product reports. Boxes are caught by RecordingBoxes, whose preset answer a box returns.
 */
#include <gtest/gtest.h>

#include "platform/base/last_error.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/helpers/system_error_text.h"
#include "tests/support/recording_boxes.h"

namespace cv::volume {
namespace {

using testing::RecordingBoxes;

TEST(SystemErrorMessage, OnlyTheExpectedConversionsAreUsedAsAFormat) {
    // The system text is passed with a trailing CR LF; every case shows it stripped and followed
    // by ")", so that ")" comes with the third argument and not from the format.
    const std::string builtIn = "Cannot open\n(Error 5: Access was refused.)";
    struct Case {
        const char* format;
        std::string expected;
    } cases[] = {
        {"%s\n(Error %d: %s", builtIn},
        {"%s [%u] %s", "Cannot open [5] Access was refused.)"},
        {"100%% sure: %s, %d, %s", "100% sure: Cannot open, 5, Access was refused.)"},
        {"%s %s %s", builtIn},     // the code as a text
        {"%s %d", builtIn},        // too few
        {"%s %d %s %s", builtIn},  // too many
        {"%s %x %s", builtIn},     // another conversion
        {"%s %5d %s", builtIn},    // a width
        {"%s %d %s %n", builtIn},  // a write through the argument list
        {"%s %d %", builtIn},      // a lone percent sign at the end
        {"", builtIn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatSystemErrorMessage(c.format, "Cannot open", 5, "Access was refused.\r\n"), c.expected)
            << c.format;
    }
}

TEST(SystemErrorMessage, ProductTextsExistForTheCodesItReports) {
    // Each of these six reported codes has a text; an unknown code gives an empty one, which the
    // last-error box takes as nothing to append.
    for (uint32_t code : {2u, 3u, 5u, 21u, 32u, 112u}) EXPECT_FALSE(SystemErrorText(code).empty()) << code;
    EXPECT_TRUE(SystemErrorText(0xDEAD).empty());
}

TEST(MessageBoxes, ErrorBoxesCarryTheProductCaptionAndErrorIcon) {
    RecordingBoxes boxes;
    ShowErrorMessage("The image could not be mounted.");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Cryvane");
    EXPECT_EQ(boxes.shown[0].icon, BoxIcon::kError);
    EXPECT_EQ(boxes.shown[0].buttons, BoxButtons::kOk);
    EXPECT_EQ(boxes.shown[0].text, "The image could not be mounted.");
}

TEST(MessageBoxes, LastErrorMessageAppendsTheSystemText) {
    RecordingBoxes boxes;
    ProgramTextMap().Clear();  // an empty map: the key shows, and is no usable format
    SetLastError(32);
    ShowLastErrorMessage("Cannot open the image");
    SetLastError(0xDEAD);  // no text for it: the caller's text alone
    ShowLastErrorMessage("Cannot open the image");
    ASSERT_EQ(boxes.shown.size(), 2u);
    // Error 32 is shown in the built-in layout with its product text, since the cleared map
    // offered no usable format.
    EXPECT_EQ(boxes.shown[0].text, "Cannot open the image\n(Error 32: The file is in use by another program.)");
    EXPECT_EQ(boxes.shown[1].text, "Cannot open the image");
}

TEST(MessageBoxes, WithoutPresenterABoxGetsItsNegativeAnswer) {
    // With no RecordingBoxes alive there is no presenter: yes/no answers no, ok/cancel answers
    // cancel, and a lone OK answers OK.
    EXPECT_EQ(ShowBox({"Quit?", "Cryvane", BoxIcon::kQuestion, BoxButtons::kYesNo}), kIdNo);
    EXPECT_EQ(ShowBox({"Go on?", "Cryvane", BoxIcon::kQuestion, BoxButtons::kOkCancel}), kIdCancel);
    EXPECT_EQ(ShowBox({"Done.", "Cryvane", BoxIcon::kInformation, BoxButtons::kOk}), kIdOk);
    RecordingBoxes boxes;
    // Once a recorder exists, its preset answer is returned instead.
    boxes.Answer(kIdYes);
    EXPECT_EQ(ShowBox({"Quit?", "Cryvane", BoxIcon::kQuestion, BoxButtons::kYesNo}), kIdYes);
}

}  // namespace
}  // namespace cv::volume

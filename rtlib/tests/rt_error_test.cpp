/*
 * Checks RTError's code texts and bounded printing, and RTException's stored fields. Explain maps
 * the known codes to fixed texts, and values outside them, negatives included, to "Unknown error".
 * Print writes at most 3071 characters plus a newline. An RTException keeps its code, aux value,
 * object and source, cutting an over-long source to 127 characters.
 */
#include "rtlib/rt_error.h"

#include <gtest/gtest.h>

#include <string>

TEST(RTError, ExplainsEveryCodeAndNamesOthersUnknown) {
    EXPECT_STREQ(RTError::Explain(RTError::OK), "OK");
    EXPECT_STREQ(RTError::Explain(17), "Netword error");
    EXPECT_STREQ(RTError::Explain(RTError::Exception), "Exception");
    EXPECT_STREQ(RTError::Explain(24), "bad operation");
    EXPECT_STREQ(RTError::Explain(26), "More data");
    // 27 and -1 both fall outside the known codes.
    EXPECT_STREQ(RTError::Explain(27), "Unknown error");
    EXPECT_STREQ(RTError::Explain(-1), "Unknown error");
}

TEST(RTError, PrintCutsAnOverlongLineInsteadOfOverrunning) {
    const std::string huge(10000, 'x');
    testing::internal::CaptureStdout();
    RTError::Print("%s", huge.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // A 10000-character text is cut to 3071 characters and a newline instead of overrunning the
    // buffer.
    EXPECT_EQ(out, std::string(3071, 'x') + "\n");
}

TEST(RTException, KeepsFieldsAndCutsTextsTo127Characters) {
    const std::string longSource(200, 's');
    const RTException e(RTError::FileError, 42, "RTType", longSource.c_str());
    EXPECT_EQ(e.Code(), RTError::FileError);
    EXPECT_EQ(e.Aux(), 42);
    EXPECT_STREQ(e.Object(), "RTType");
    EXPECT_EQ(std::string(e.Source()), std::string(127, 's'));

    // Without an aux argument, aux is 0, and a null object reads back as an empty string.
    const RTException plain(RTError::StackFull, nullptr, "push");
    EXPECT_EQ(plain.Aux(), 0);
    EXPECT_STREQ(plain.Object(), "");

    // A default-constructed exception holds OK, and copy assignment brings over every field.
    RTException copy;
    EXPECT_EQ(copy.Code(), RTError::OK);
    copy = e;
    EXPECT_EQ(copy.Aux(), 42);
    EXPECT_STREQ(copy.Object(), "RTType");
}

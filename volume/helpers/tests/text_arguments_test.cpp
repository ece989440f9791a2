// Language formats filled with text only when their conversions are the
// expected ones.
#include "volume/helpers/text_arguments.h"

#include <gtest/gtest.h>

namespace cv::volume {
namespace {

TEST(TextArguments, OnlyTheExpectedConversionsAreFilled) {
    const struct {
        const char* format;
        std::optional<std::string> filled;
    } cases[] = {
        {"Token %s: %u KB free of %d KB (%s)", "Token a%s: 5 KB free of 7 KB (%n)"},
        {"%s %i %u %s", std::nullopt},  // a conversion of another kind
        {"100%% %s %u%% %d %s", "100% a%s 5% 7 %n"},
        {"%s %u %d", std::nullopt},        // too few
        {"%s %u %d %s %s", std::nullopt},  // too many
        {"%s %s %d %s", std::nullopt},     // a number where a text stands
        {"%s %5u %d %s", std::nullopt},    // a width
        {"%s %lu %d %s", std::nullopt},    // a length
        {"%s %u %d %s %", std::nullopt},   // a lone percent sign
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FillTextArguments(c.format, {TextArg("a%s"), NumberArg(5), NumberArg(7), TextArg("%n")}), c.filled)
            << c.format;
    }
    EXPECT_EQ(FillTextArguments("no arguments, 100%%", {}), "no arguments, 100%");
    EXPECT_EQ(FillTextArguments("%s", {}), std::nullopt);
    EXPECT_EQ(NumberArg(18446744073709551615u).text, "18446744073709551615");
}

TEST(TextArguments, ADamagedFormatGivesWayToTheEnglishForm) {
    for (const char* format : {"%d", "%s%s", "%", "%x", "%%", "Liste"}) {
        EXPECT_EQ(FormatTextArguments(format, "Image key %s", {TextArg("k1")}), "Image key k1") << format;
    }
    EXPECT_EQ(FormatTextArguments("Bildschlüssel %s", "Image key %s", {TextArg("k1")}), "Bildschlüssel k1");
    // An English form that does not fit either still shows every argument.
    EXPECT_EQ(FormatTextArguments("%d", "%s", {TextArg("a"), NumberArg(2)}), "a 2");
}

}  // namespace
}  // namespace cv::volume

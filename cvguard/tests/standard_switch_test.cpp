/*
 * Table test of FindStandardSwitch. Each line of command text maps to the first '-' or '/' word
 * that is exactly install or uninstall, compared in any case, or to kNone.
 */
#include <gtest/gtest.h>

#include "cvguard/standard_switch.h"

TEST(StandardSwitch, FindsTheFirstSwitchWordInAnyCase) {
    const struct {
        const char* line;
        StandardSwitch expected;
    } cases[] = {
        {"-Install", StandardSwitch::kInstall},
        {"/INSTALL", StandardSwitch::kInstall},
        {"-install\textra", StandardSwitch::kInstall},
        {"/uninstall", StandardSwitch::kUninstall},
        {"word -UnInstall -install", StandardSwitch::kUninstall},  // the first one counts
        {"--Install", StandardSwitch::kInstall},                   // the second '-' starts the word
        {"-Installer", StandardSwitch::kNone},
        {"-Install-", StandardSwitch::kNone},
        {"Install", StandardSwitch::kNone},
        {"/tmp/Installer", StandardSwitch::kNone},
        {"/opt/Install", StandardSwitch::kInstall},  // a word after '/' is a word after '/'
        {"", StandardSwitch::kNone},
        {"-", StandardSwitch::kNone},
    };
    // The streamed line names the failing case, since all cases run inside one test.
    for (const auto& c : cases) EXPECT_EQ(FindStandardSwitch(c.line), c.expected) << '"' << c.line << '"';
}

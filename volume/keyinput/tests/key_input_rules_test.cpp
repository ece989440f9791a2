// The rules of the key-source group without its widgets.
#include "volume/keyinput/key_input_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "volume/keyinput/key_objects.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::volume {
namespace {

// Each case pairs the ticked choices and whether a token device is configured with the exact
// enabling expected; the whole struct is compared byte by byte, so every field must match.
TEST(KeyInputRules, EachChoiceEnablesItsControls) {
    const struct {
        KeyInputChecks checks;
        bool configured;
        KeyInputEnabling enabling;
    } cases[] = {
        {{}, false, {}},
        {{.password = true}, false, {.passwordEdit = true, .confirmation = true}},
        {{.token = true}, true, {.tokenRadio = true, .objectList = true}},
        {{.token = true}, false, {}},  // no device: never the list
        {{.keyFile = true}, true, {.tokenRadio = true, .keyFileEdit = true}},
        {{.extra = true}, false, {.extraControls = true}},
        {{true, true, true, false},
         true,
         {.passwordEdit = true, .confirmation = true, .tokenRadio = true, .objectList = true, .keyFileEdit = true}},
    };
    // The key mode is computed only to label a failing case in the message.
    for (const auto& c : cases) {
        const KeyInputEnabling got = KeyInputRules(c.checks, c.configured);
        const uint32_t mode = KeyModeOf(c.checks);
        EXPECT_EQ(std::memcmp(&got, &c.enabling, sizeof got), 0) << "mode " << mode << " configured " << c.configured;
    }
}

// Round trip over all eight combinations of the three mode bits; without a configured device
// ChecksOf drops the token bit, so only that bit may be lost.
TEST(KeyInputRules, KeyModesAndChoicesMatch) {
    for (uint32_t mode = 0; mode < 8; ++mode) {
        EXPECT_EQ(KeyModeOf(ChecksOf(mode, true, false)), mode);
        EXPECT_EQ(KeyModeOf(ChecksOf(mode, false, false)), mode & ~uint32_t(kKeyModeTokenObject))
            << "no token choice without a device";
    }
}

// The length rule applies only when the password is the sole source; an empty password beside a
// token is refused; a quiet read skips the length rules but not the confirmation. Mode 1 with 3
// characters and a differing confirmation gives kTooShort, so length is judged before
// confirmation.
TEST(KeyInputRules, PasswordsAreJudgedByTheirSources) {
    const uint32_t alone = kKeyModePassword;
    const uint32_t withFile = kKeyModePassword | kKeyModeKeyFile;
    const uint32_t withToken = kKeyModePassword | kKeyModeTokenObject;
    const struct {
        uint32_t mode;
        int characters;
        bool quiet;
        bool differs;
        PasswordVerdict verdict;
    } cases[] = {
        {alone, 7, false, false, PasswordVerdict::kTooShort},
        {alone, 8, false, false, PasswordVerdict::kAccepted},
        {alone, 0, false, false, PasswordVerdict::kTooShort},
        {withFile, 7, false, false, PasswordVerdict::kAccepted},
        {withToken, 0, false, false, PasswordVerdict::kEmptyBesideOthers},
        {withToken, 1, false, false, PasswordVerdict::kAccepted},
        {alone, 8, false, true, PasswordVerdict::kNotConfirmed},
        {alone, 3, false, true, PasswordVerdict::kTooShort},  // the length first
        {alone, 3, true, false, PasswordVerdict::kAccepted},  // an old key has no rules
        {withToken, 0, true, false, PasswordVerdict::kAccepted},
        {alone, 3, true, true, PasswordVerdict::kNotConfirmed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JudgePassword(c.mode, c.characters, c.quiet, c.differs), c.verdict)
            << c.mode << "/" << c.characters << "/" << c.quiet << "/" << c.differs;
    }
}

// Mode 0 is incomplete even when everything is filled, and mode 7 needs all three fills. A filled
// source that was not chosen does not help, as the password-only case with an empty password
// shows.
TEST(KeyInputRules, EveryChosenSourceMustBeFilled) {
    const KeyInputFill all{true, true, true};
    EXPECT_FALSE(SourcesComplete(0, all));
    EXPECT_TRUE(SourcesComplete(7, all));
    EXPECT_FALSE(SourcesComplete(7, {true, false, true}));
    EXPECT_TRUE(SourcesComplete(kKeyModeKeyFile, {false, false, true}));
    EXPECT_FALSE(SourcesComplete(kKeyModePassword, {false, true, true}));
}

// Builds a zero-filled slot and copies at most one byte less than the slot, so the name always
// ends in a zero byte.
CvtName Name(const char* text) {
    CvtName name{};
    std::strncpy(name.name, text, sizeof name.name - 1);
    return name;
}

// Of five names, three start with 'P', "P" alone included. The empty name is skipped in both
// lists, so the unfiltered list has four entries, each shown whole.
TEST(KeyObjects, ATypeLetterFiltersAndIsShownWithout) {
    const std::vector<CvtName> objects = {Name("Pabcdef"), Name("Iimage"), Name(""), Name("P"), Name("Pxyz")};
    const auto partition = ListedObjects(objects, 'P');
    ASSERT_EQ(partition.size(), 3u);
    EXPECT_EQ(partition[0].shown, "abcdef");
    EXPECT_EQ(partition[0].full, "Pabcdef");
    EXPECT_EQ(partition[1].shown, "") << "a name of the letter alone";
    EXPECT_EQ(partition[2].full, "Pxyz");
    const auto all = ListedObjects(objects, 0);
    ASSERT_EQ(all.size(), 4u) << "every named object";
    EXPECT_EQ(all[1].shown, "Iimage");

    EXPECT_EQ(ShownObjectName("Iimage", 'I'), "image");
    EXPECT_EQ(ShownObjectName("Iimage", 'P'), std::nullopt);
    EXPECT_EQ(ShownObjectName("", 0), std::nullopt);
}

}  // namespace
}  // namespace cv::volume

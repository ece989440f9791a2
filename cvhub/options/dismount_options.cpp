// The dismounting page's values and Apply, without widgets.
#include "cvhub/options/dismount_options.h"

#include <algorithm>
#include <optional>

#include "cvhub/options/option_boxes.h"
#include "cvhub/options/option_numbers.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

// Any number a field may hold; the countdown is clamped, not refused.
constexpr int kLongestNumber = 9;

// The idle minutes the page means: 0 with the box clear.
std::optional<uint32_t> IdleMinutes(const DismountValues& values) {
    if (!values.idle) return 0;
    const std::optional<uint32_t> minutes = ParseOptionNumber(values.minutes, kMinutesDigits);
    if (!minutes || *minutes == 0) return std::nullopt;
    return minutes;
}

// The countdown the page means, clamped to what the store keeps; the
// stored one where the field holds no number (it cannot be edited then).
std::optional<uint32_t> Delay(const DismountValues& values) {
    const std::optional<uint32_t> delay = ParseOptionNumber(values.delay, kLongestNumber);
    if (!delay) return std::nullopt;
    return std::min(*delay, kMaxRedBtnTime);
}

// One store step: on failure the box, the controls put back and the page kept.
bool Stored(uint32_t error, DismountApplyResult& result, int focus) {
    if (StoredOrTold(error)) return true;
    result.accepted = false;
    result.focus = focus;
    return false;
}

}  // namespace

DismountValues LoadDismountValues(bool hasDevice) {
    DismountValues values;
    const uint32_t timeout = volume::GetTimeout();
    values.idle = timeout != 0;
    values.minutes = timeout != 0 ? std::to_string(timeout) : "";
    values.redBtn = volume::GetRedBtn();
    values.delay = std::to_string(hasDevice ? std::min(volume::GetRedBtnTime(), kMaxRedBtnTime) : 0);
    values.dismountRun = volume::GetDismountRun();
    values.lockScreen = hasDevice && volume::GetLockScreen();
    values.lockIfMounted = values.lockScreen && volume::GetLockScreenIfMounted();
    return values;
}

DismountEnabling DismountEnablingOf(const DismountValues& values, bool hasDevice) {
    return {hasDevice, values.redBtn, values.idle, values.lockScreen};
}

void OnIdleBoxClicked(DismountValues& values) {
    if (values.idle && values.minutes.empty()) values.minutes = kDefaultIdleMinutes;
}

void OnLockScreenClicked(DismountValues& values) {
    if (!values.lockScreen) values.lockIfMounted = false;
}

DismountApplyResult ApplyDismount(const DismountValues& shown, const DismountValues& now) {
    DismountApplyResult result;
    result.stored = shown;
    result.shown = now;
    // Every check before the first write.
    const std::optional<uint32_t> minutes = IdleMinutes(now);
    if (!minutes) {
        result.accepted = false;
        result.focus = kIdleMinutesEdit;
        return result;
    }
    std::optional<uint32_t> delay = Delay(now);
    if (!delay) {
        if (now.redBtn) {
            result.accepted = false;
            result.focus = kRedBtnTimeEdit;
            return result;
        }
        delay = Delay(shown).value_or(0);
        result.shown.delay = shown.delay;
    }

    // Each value that differs, in the page's order; a failure stops there.
    auto putBack = [&](auto field) { result.shown.*field = shown.*field; };
    if (now.lockScreen != shown.lockScreen) {
        if (!Stored(volume::SetLockScreen(now.lockScreen) ? 5 : 0, result, kLockScreenBox)) {
            putBack(&DismountValues::lockScreen);
            putBack(&DismountValues::lockIfMounted);
            return result;
        }
        result.stored.lockScreen = now.lockScreen;
    }
    if (now.lockIfMounted != shown.lockIfMounted) {
        if (!Stored(volume::SetLockScreenIfMounted(now.lockIfMounted) ? 5 : 0, result, kLockIfMountedBox)) {
            putBack(&DismountValues::lockIfMounted);
            return result;
        }
        result.stored.lockIfMounted = now.lockIfMounted;
    }
    if (*minutes != IdleMinutes(shown).value_or(0)) {
        if (!Stored(volume::SetTimeout(*minutes), result, kIdleBox)) {
            putBack(&DismountValues::idle);
            putBack(&DismountValues::minutes);
            return result;
        }
        result.restartIdleTimer = true;
    }
    // With no timeout the box is cleared and the field emptied.
    if (*minutes == 0) {
        result.shown.idle = false;
        result.shown.minutes.clear();
    }
    result.stored.idle = result.shown.idle;
    result.stored.minutes = result.shown.minutes;

    result.shown.delay = std::to_string(*delay);
    if (now.redBtn != shown.redBtn || result.shown.delay != shown.delay) {
        if (!Stored(volume::SetRedBtn(now.redBtn), result, kRedBtnBox) ||
            !Stored(volume::SetRedBtnTime(*delay), result, kRedBtnTimeEdit)) {
            putBack(&DismountValues::redBtn);
            putBack(&DismountValues::delay);
            return result;
        }
        result.rearmWatcher = true;
    }
    result.stored.redBtn = now.redBtn;
    result.stored.delay = result.shown.delay;

    if (now.dismountRun != shown.dismountRun) {
        if (!Stored(volume::SetDismountRun(now.dismountRun ? 1 : 0), result, kDismountRunBox)) {
            putBack(&DismountValues::dismountRun);
            return result;
        }
        result.stored.dismountRun = now.dismountRun;
    }
    return result;
}

}  // namespace cv::hub

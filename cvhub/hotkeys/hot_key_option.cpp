/*
 * Binds one hot-key group of an options page to a registry DWORD and to a HotKeyRegistrar. Load
 * reads the stored value into options_, which then holds the stored binding (the template's
 * defaults when nothing is stored), and shows it; Changed compares the controls with options_.
 * Apply registers, updates options_ and saves, and Restore puts the old grab and controls back
 * when the write fails. Changed and Apply read the controls Load found, so Load comes first.
 * CheckedHotKeyOption writes its own box value before the base Apply runs.
 */
#include "cvhub/hotkeys/hot_key_option.h"

#include <QAbstractButton>
#include <QWidget>

#include "cvhub/common/program_text.h"
#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/mainwnd/hot_key_names.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/hot_key_codes.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/product_name.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub {
namespace {

// Controls are matched by object name, the decimal text of their id; before Load the dialog is
// null and every lookup gives null.
template <typename Control>
Control* Find(QWidget* dialog, int id) {
    return dialog != nullptr ? dialog->findChild<Control*>(QString::number(id)) : nullptr;
}

constexpr const char* kMainKeyPath = "SOFTWARE\\Orvanta\\Cryvane";

}  // namespace

// In template order: the Ctrl, Alt and Shift box ids and the key field id, defaults of Ctrl and
// Alt on, Shift off and no key, the registrar id, the caption, the refusal message key, and no
// message on a failed save.
const HotKeyOptionTemplate kDismountAllHotKey{reg::Hive::LocalMachine,
                                              kMainKeyPath,
                                              "HotKey",
                                              1421,
                                              1422,
                                              1423,
                                              1424,
                                              true,
                                              true,
                                              false,
                                              0,
                                              kHotKeyDismountAll,
                                              volume::kProductName,
                                              "STR_CANT_SET_HOTKEY",
                                              nullptr};
const HotKeyOptionTemplate kMainWindowHotKey{reg::Hive::LocalMachine,
                                             kMainKeyPath,
                                             "HotKeyMainWnd",
                                             1113,
                                             1114,
                                             1115,
                                             1116,
                                             true,
                                             true,
                                             false,
                                             0,
                                             kHotKeyShowWindow,
                                             volume::kProductName,
                                             "STR_CANT_SET_HOTKEY_MAINWND",
                                             nullptr};
const HotKeyOptionTemplate kAutomountHotKey{reg::Hive::LocalMachine,
                                            kMainKeyPath,
                                            "HotKeyMount",
                                            1117,
                                            1118,
                                            1119,
                                            1120,
                                            true,
                                            true,
                                            false,
                                            0,
                                            kHotKeyAutomount,
                                            volume::kProductName,
                                            "STR_CANT_SET_HOTKEY_MOUNT",
                                            nullptr};

HotKeyOption::HotKeyOption(const HotKeyOptionTemplate& options) : options_(options) {}

void HotKeyOption::Load(QWidget* dialog, HotKeyRegistrar& registrar) {
    dialog_ = dialog;
    registrar_ = &registrar;
    // Load only records the registrar; it registers nothing.
    field_ = Find<HotKeyField>(dialog, options_.keyId);
    if (options_.keyPath != nullptr) {
        const uint32_t stored = volume::ReadRegistryDword(options_.root, options_.keyPath, options_.valueName);
        // A stored 0 keeps the defaults; any other value sets all four parts, the modifiers even
        // when IsUsablePackedHotKey rejects the value and the key becomes 0.
        if (stored != 0) {
            const HotKeyCombination combination = UnpackHotKey(stored);
            options_.virtualKey = IsUsablePackedHotKey(stored) ? combination.virtualKey : 0;
            options_.ctrl = combination.ctrl;
            options_.alt = combination.alt;
            options_.shift = combination.shift;
        }
    }
    ShowStored();
}

void HotKeyOption::ShowStored() {
    const std::pair<int, bool> boxes[] = {
        {options_.ctrlId, options_.ctrl}, {options_.altId, options_.alt}, {options_.shiftId, options_.shift}};
    for (const auto& [id, on] : boxes) {
        if (auto* box = Find<QAbstractButton>(dialog_, id)) box->setChecked(on);
    }
    if (field_ != nullptr) field_->SetVirtualKey(options_.virtualKey);
}

bool HotKeyOption::Box(int id) const {
    const auto* box = Find<QAbstractButton>(dialog_, id);
    return box != nullptr && box->isChecked();
}

bool HotKeyOption::Changed() const {
    const uint32_t captured = field_ != nullptr ? field_->virtualKey() : 0;
    if (captured != options_.virtualKey) return true;
    // No key now and none stored: modifier boxes alone do not count. After Backspace clears a
    // stored Ctrl+Alt+A and Apply stores key 0, unticking Ctrl leaves Changed false.
    if (captured == 0) return false;
    return Box(options_.ctrlId) != options_.ctrl || Box(options_.altId) != options_.alt ||
           Box(options_.shiftId) != options_.shift;
}

// The modifiers are packed even with key 0, so a removed hot key is stored with its last
// modifiers.
uint32_t HotKeyOption::storedPacked() const {
    return PackHotKey({options_.virtualKey, options_.ctrl, options_.alt, options_.shift});
}

// Always false, so Apply can return it directly; a null key shows no box.
bool HotKeyOption::ShowError(const char* key) const {
    if (key != nullptr) volume::ShowBox({ProgramText(key), options_.caption, volume::BoxIcon::kError});
    return false;
}

bool HotKeyOption::Apply() {
    if (!Changed()) return true;
    // Taken before options_ changes, so Restore can bring back the old binding if saving fails.
    const HotKeyCombination stored{options_.virtualKey, options_.ctrl, options_.alt, options_.shift};
    const uint32_t captured = field_ != nullptr ? field_->virtualKey() : 0;
    if (captured != 0) {
        const bool ctrl = Box(options_.ctrlId);
        const bool alt = Box(options_.altId);
        const bool shift = Box(options_.shiftId);
        // A null registrar, as before Load, counts as a refusal; on refusal options_ and the
        // registry stay as they were.
        if (registrar_ == nullptr ||
            registrar_->Register(options_.hotKeyId, PackHotKey({captured, ctrl, alt, shift})) != kHotKeyOk) {
            return ShowError(options_.registrationErrorKey);
        }
        // options_ takes the new binding only after the grab succeeded, and Save then writes it.
        options_.virtualKey = captured;
        options_.ctrl = ctrl;
        options_.alt = alt;
        options_.shift = shift;
    } else {
        // Removing the key clears only virtualKey; the modifiers stay in options_ and are saved
        // with key 0.
        if (registrar_ != nullptr) registrar_->Unregister(options_.hotKeyId);
        options_.virtualKey = 0;
    }
    if (Save()) return true;
    // Not stored: the live grab and the controls go back to what is stored,
    // so the next start and this session agree.
    Restore(stored);
    return ShowError(options_.saveErrorKey);
}

// Registers the old combination again, or drops the grab when it had no key, without checking the
// result, then shows it.
void HotKeyOption::Restore(const HotKeyCombination& stored) {
    options_.virtualKey = stored.virtualKey;
    options_.ctrl = stored.ctrl;
    options_.alt = stored.alt;
    options_.shift = stored.shift;
    if (registrar_ != nullptr) {
        if (stored.virtualKey != 0) {
            registrar_->Register(options_.hotKeyId, PackHotKey(stored));
        } else {
            registrar_->Unregister(options_.hotKeyId);
        }
    }
    ShowStored();
}

bool HotKeyOption::Save() {
    // With no key path nothing is stored, which counts as success.
    if (options_.keyPath == nullptr) return true;
    return volume::WriteRegistryDword(options_.root, options_.keyPath, options_.valueName, storedPacked()) ==
           win32::kSuccess;
}

CheckedHotKeyOption::CheckedHotKeyOption(const HotKeyOptionTemplate& options, const char* boxValueName, int boxId,
                                         bool state, const char* boxSaveErrorKey, bool inverted)
    : HotKeyOption(options),
      boxValueName_(boxValueName),
      boxId_(boxId),
      state_(state),
      boxSaveErrorKey_(boxSaveErrorKey),
      inverted_(inverted) {}

void CheckedHotKeyOption::Load(QWidget* dialog, HotKeyRegistrar& registrar) {
    // The box and its state are read before the base Load, whose virtual ShowStored call then
    // shows the box too.
    box_ = Find<QAbstractButton>(dialog, boxId_);
    if (options_.keyPath != nullptr) {
        // The stored DWORD is on when non-zero, flipped by inverted_: with inverted_ a stored 0
        // shows the box checked.
        state_ = (volume::ReadRegistryDword(options_.root, options_.keyPath, boxValueName_) != 0) != inverted_;
    }
    HotKeyOption::Load(dialog, registrar);
}

void CheckedHotKeyOption::ShowStored() {
    if (box_ != nullptr) box_->setChecked(state_);
    HotKeyOption::ShowStored();
}

bool CheckedHotKeyOption::Checked() const { return box_ != nullptr && box_->isChecked(); }

bool CheckedHotKeyOption::Changed() const { return Checked() != state_ || HotKeyOption::Changed(); }

bool CheckedHotKeyOption::Apply() {
    if (!Changed()) return true;
    const bool checked = Checked();
    // Only a changed box is written, as 1 when checked differs from inverted_: unticking an
    // inverted box writes 1. A failed write leaves the hot key untried.
    if (checked != state_ && options_.keyPath != nullptr &&
        volume::WriteRegistryDword(options_.root, options_.keyPath, boxValueName_, (checked != inverted_) ? 1 : 0) !=
            win32::kSuccess) {
        // Nothing of the binding was stored: all of it shows what is.
        ShowStored();
        return ShowError(boxSaveErrorKey_);
    }
    // The box is stored by now, so state_ follows it even if the hot key part fails; the base
    // Apply's virtual Changed then sees only hot key changes.
    state_ = checked;
    return HotKeyOption::Apply();
}

}  // namespace cv::hub

#pragma once
// The hot keys of the options: HotKeyOption binds one group of controls
// (Ctrl, Alt and Shift boxes and a key field) to its stored packed value
// and to the main window's live registration; CheckedHotKeyOption adds a
// check box bound to a DWORD of its own.
//
// Apply registers the new combination first (the registrar keeps the old
// one when the new one is refused) and stores it only after that succeeded,
// so the stored value and the live grab never differ. A write that fails
// puts the grab back and the controls back to the stored binding.
#include <cstdint>
#include <string>

#include "cvhub/mainwnd/hot_key_codes.h"
#include "cvhub/mainwnd/hot_key_registrar.h"
#include "platform/registry/registry.h"

class QAbstractButton;
class QWidget;

namespace cv::hub {

class HotKeyField;

struct HotKeyOptionTemplate {
    reg::Hive root;
    const char* keyPath;  // null: nothing is stored
    const char* valueName;
    int ctrlId, altId, shiftId, keyId;
    bool ctrl, alt, shift;  // the defaults
    uint32_t virtualKey;
    int hotKeyId;
    const char* caption;
    const char* registrationErrorKey;
    const char* saveErrorKey;  // null: no message
};

// The three hot keys: dismount all, show the control panel, automount.
extern const HotKeyOptionTemplate kDismountAllHotKey;
extern const HotKeyOptionTemplate kMainWindowHotKey;
extern const HotKeyOptionTemplate kAutomountHotKey;

class HotKeyOption {
public:
    explicit HotKeyOption(const HotKeyOptionTemplate& options);
    virtual ~HotKeyOption() = default;

    // Finds the controls in the dialog and shows the stored hot key (a
    // stored value with an unknown key or unknown bits shows as none).
    virtual void Load(QWidget* dialog, HotKeyRegistrar& registrar);
    virtual bool Changed() const;
    // True when nothing was to do or everything succeeded.
    virtual bool Apply();
    bool Save();

    uint32_t storedPacked() const;

protected:
    bool ShowError(const char* key) const;
    // Shows the stored binding in the controls.
    virtual void ShowStored();

    HotKeyOptionTemplate options_;
    QWidget* dialog_ = nullptr;
    HotKeyRegistrar* registrar_ = nullptr;

private:
    bool Box(int id) const;
    void Restore(const HotKeyCombination& stored);

    HotKeyField* field_ = nullptr;
};

class CheckedHotKeyOption : public HotKeyOption {
public:
    CheckedHotKeyOption(const HotKeyOptionTemplate& options, const char* boxValueName, int boxId, bool state,
                        const char* boxSaveErrorKey, bool inverted);

    void Load(QWidget* dialog, HotKeyRegistrar& registrar) override;
    bool Changed() const override;
    bool Apply() override;

protected:
    void ShowStored() override;

private:
    bool Checked() const;

    const char* boxValueName_;
    int boxId_;
    bool state_;
    const char* boxSaveErrorKey_;
    bool inverted_;
    QAbstractButton* box_ = nullptr;
};

}  // namespace cv::hub

// The dismounting page.
#include "cvhub/options/dismount_page.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/page_controls.h"
#include "cvhub/options/page_factories.h"
#include "volume/keys/key_device.h"

namespace cv::hub {
namespace {

// The dismount-all hot-key field is placed over this control; its text changes count as edits.
constexpr int kHotKeyField = 1424;
// The binding's other controls, box 1420 among them as GeneralOptions builds it; clicking any of
// them only reports an edit.
constexpr int kHotKeyControls[] = {1420, 1421, 1422, 1423};

}  // namespace

// When the template fails to load, form_ stays null, and HasChanges and Apply then report no
// changes and success.
DismountPage::DismountPage(GeneralOptions& options, QWidget* parent) : OptionsPage(parent), options_(options) {
    form_ = LoadTemplate(kTemplate);
    if (form_ == nullptr) return;
    LockMachineControls(options_, form_);
    // The device answer is taken once, here, and governs both the loaded values and the enabling
    // for the page's whole life.
    hasDevice_ = options_.services.tokenDeviceConfigured ? options_.services.tokenDeviceConfigured()
                                                         : volume::QueryKeyDevice(nullptr, nullptr);
    LimitToDigits(form_, kIdleMinutesEdit, kMinutesDigits);
    // Four digits for the countdown match kMaxRedBtnTime, 9999 seconds.
    LimitToDigits(form_, kRedBtnTimeEdit, kDelayDigits);
    HotKeyField* field = PlaceHotKeyField(form_, kHotKeyField);
    // Without a live registrar the binding loads against storedOnly_, whose Register always
    // answers kHotKeyOk, so any combination is accepted and only stored.
    options_.dismountAllHotKey.Load(form_,
                                    options_.services.hotKeys != nullptr ? *options_.services.hotKeys : storedOnly_);
    // shown_ is the baseline that HasChanges compares against and ApplyDismount diffs against.
    shown_ = LoadDismountValues(hasDevice_);
    Show(shown_);

    for (const int id : {kIdleBox, kRedBtnBox, kDismountRunBox, kLockScreenBox, kLockIfMountedBox}) {
        if (auto* box = FindControl<QAbstractButton>(form_, id)) {
            // Each box click re-reads the whole page so the page rules and the enabling follow its
            // new state.
            connect(box, &QAbstractButton::clicked, this, [this, id] { Clicked(id); });
        }
    }
    for (const int id : kHotKeyControls) {
        if (auto* box = FindControl<QAbstractButton>(form_, id)) {
            connect(box, &QAbstractButton::clicked, this, [this] { emit Edited(); });
        }
    }
    if (field != nullptr) connect(field, &QLineEdit::textChanged, this, [this] { emit Edited(); });
    for (const int id : {kIdleMinutesEdit, kRedBtnTimeEdit}) {
        if (auto* edit = FindControl<QLineEdit>(form_, id)) {
            // textEdited fires only for the user's typing, not for SetControlText, so Show does
            // not report an edit here.
            connect(edit, &QLineEdit::textEdited, this, [this] { emit Edited(); });
        }
    }
}

// Text fields stay raw strings, and disabled controls are read too; ApplyDismount does the parsing
// and checking.
DismountValues DismountPage::Read() const {
    DismountValues values;
    values.idle = IsControlChecked(form_, kIdleBox);
    values.minutes = ControlText(form_, kIdleMinutesEdit);
    values.redBtn = IsControlChecked(form_, kRedBtnBox);
    values.delay = ControlText(form_, kRedBtnTimeEdit);
    values.dismountRun = IsControlChecked(form_, kDismountRunBox);
    values.lockScreen = IsControlChecked(form_, kLockScreenBox);
    values.lockIfMounted = IsControlChecked(form_, kLockIfMountedBox);
    return values;
}

void DismountPage::Show(const DismountValues& values) {
    SetControlChecked(form_, kIdleBox, values.idle);
    SetControlText(form_, kIdleMinutesEdit, values.minutes);
    SetControlChecked(form_, kRedBtnBox, values.redBtn);
    SetControlText(form_, kRedBtnTimeEdit, values.delay);
    SetControlChecked(form_, kDismountRunBox, values.dismountRun);
    SetControlChecked(form_, kLockScreenBox, values.lockScreen);
    SetControlChecked(form_, kLockIfMountedBox, values.lockIfMounted);
    // Enabling follows the values shown, so an unticked idle box disables the minutes field.
    const DismountEnabling enabling = DismountEnablingOf(values, hasDevice_);
    EnableControl(form_, kRedBtnBox, enabling.redBtn);
    EnableControl(form_, kLockScreenBox, enabling.redBtn);
    EnableControl(form_, kRedBtnTimeEdit, enabling.delay);
    EnableControl(form_, kDismountRunBox, enabling.delay);
    EnableControl(form_, kIdleMinutesEdit, enabling.minutes);
    EnableControl(form_, kLockIfMountedBox, enabling.lockIfMounted);
}

void DismountPage::Clicked(int id) {
    DismountValues values = Read();
    if (id == kIdleBox) OnIdleBoxClicked(values);
    if (id == kLockScreenBox) OnLockScreenClicked(values);
    Show(values);
    emit Edited();
}

bool DismountPage::HasChanges() const {
    // Struct equality compares the typed text, so "010" against a stored "10" counts as a change.
    return form_ != nullptr && (Read() != shown_ || options_.dismountAllHotKey.Changed());
}

bool DismountPage::Apply() {
    if (form_ == nullptr) return true;
    const DismountApplyResult result = ApplyDismount(shown_, Read());
    // Set even on refusal or a failed write, since result.stored holds what actually reached the
    // store, so a retry writes only what still differs.
    shown_ = result.stored;
    Show(result.shown);
    // Runs before the refusal check, because a partly stored apply may already have changed the
    // timeout or the countdown.
    if (result.restartIdleTimer && options_.services.restartIdleTimer) options_.services.restartIdleTimer();
    if (result.rearmWatcher && options_.services.rearmWatcher) options_.services.rearmWatcher();
    if (!result.accepted) {
        FocusControl(form_, result.focus);
        return false;
    }
    // The hot key is applied only after every dismount value was accepted.
    return options_.dismountAllHotKey.Apply();
}

std::unique_ptr<OptionsPage> MakeDismountPage(GeneralOptions& options, QWidget* parent) {
    return std::make_unique<DismountPage>(options, parent);
}

}  // namespace cv::hub

// The key sources page (template 125): the key sources offered first for new
// images and mounts (the user's default key mode), and the token settings of
// the key manager library.
#include <QAbstractButton>

#include "cvhub/options/general_options.h"
#include "cvhub/options/option_boxes.h"
#include "cvhub/options/page_controls.h"
#include "cvhub/options/page_factories.h"
#include "volume/helpers/program_context.h"
#include "volume/keyinput/key_input_layout.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "widgets/key_input_group.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 125;
constexpr int kTokenSettings = 1131;
constexpr int kKeyFileChoice = 1135;
constexpr int kKeyFileEdit = 1136;

// Maps the key-input group's roles to this template's ids; the key-file radio and edit are the
// same ids that Apply and Current check.
volume::KeyInputLayout PageLayout() {
    volume::KeyInputLayout layout;
    layout.passwordRadio = 1132;
    layout.tokenRadio = 1134;
    layout.keyFileRadio = kKeyFileChoice;
    layout.keyFileEdit = kKeyFileEdit;
    layout.browseButton = 1137;
    return layout;
}

// A key mode as the page compares it: its choices and key file, no object.
struct KeyModeShown {
    uint32_t flags = 0;
    std::string keyFile;
    bool operator==(const KeyModeShown&) const = default;
};

class KeySourcesPage : public OptionsPage {
public:
    KeySourcesPage(GeneralOptions& options, QWidget* parent) : OptionsPage(parent), options_(options) {
        form_ = LoadTemplate(kTemplate);
        if (form_ == nullptr) return;
        // The token device is the machine's; the default key sources are the user's own.
        LockMachineControls(options_, form_, {kTokenSettings});
        layout_ = PageLayout();
        group_.Init(form_, &layout_, nullptr);
        volume::KeyModeSetting saved;
        // With no stored default key mode, the group loads from null.
        group_.LoadKeyMode(saved.LoadDefault() ? &saved : nullptr);
        // The baseline is taken before the change handler is set, so the load itself emits no
        // Edited.
        shown_ = Current();
        group_.SetChangeHandler([this] { emit Edited(); });
        if (QAbstractButton* settings = FindControl<QAbstractButton>(form_, kTokenSettings)) {
            connect(settings, &QAbstractButton::clicked, this, [this] { OpenTokenSettings(); });
        }
    }

    bool HasChanges() const override { return form_ != nullptr && !(Current() == shown_); }

    // A ticked key-file choice with an empty name is refused with focus on the edit, even when
    // nothing else changed. An unchanged mode writes nothing, and a failed save keeps shown_, so
    // the next Apply tries again.
    bool Apply() override {
        if (form_ == nullptr) return true;
        const KeyModeShown now = Current();
        if (IsControlChecked(form_, kKeyFileChoice) && now.keyFile.empty()) {
            FocusControl(form_, kKeyFileEdit);
            return false;
        }
        if (now == shown_) return true;
        volume::KeyModeSetting setting;
        // An empty key file is passed as null.
        setting.Build(now.flags, nullptr, now.keyFile.empty() ? nullptr : now.keyFile.c_str());
        if (!StoredOrTold(setting.SaveAsDefault())) return false;
        shown_ = now;
        return true;
    }

private:
    KeyModeShown Current() const {
        KeyModeShown shown{group_.GetKeyMode(true), {}};
        // The key file counts only while its radio is ticked, so a name left in the field under
        // another choice is not a change.
        if (IsControlChecked(form_, kKeyFileChoice)) shown.keyFile = group_.GetKeyFileName();
        return shown;
    }

    // When the library reports nothing stored, it only logs. After a store, if no token device is
    // configured any more, token-removal dismounting is switched off, and the watcher is re-armed
    // either way.
    void OpenTokenSettings() {
        if (!options_.RunTokenSettings(this)) {
            CV_LOG(volume::ProgramLogger(), "Cvwarden_Settings failed\n");
            return;
        }
        if (!options_.TokenDeviceConfigured() && volume::GetRedBtn()) StoredOrTold(volume::SetRedBtn(false));
        if (options_.services.rearmWatcher) options_.services.rearmWatcher();
    }

    GeneralOptions& options_;
    QWidget* form_ = nullptr;
    volume::KeyInputLayout layout_;
    volume::CKeyInputGroup group_;
    KeyModeShown shown_;
};

}  // namespace

std::unique_ptr<OptionsPage> MakeKeySourcesPage(GeneralOptions& options, QWidget* parent) {
    return std::make_unique<KeySourcesPage>(options, parent);
}

}  // namespace cv::hub

// The general page (template 123): the traces the program leaves, starting
// with the session, the look, a disk's start-up programs, and the hot keys
// that show the control panel and mount the permanent disks. F8 closes the
// sheet to reopen it with the decoy page.
#include <QAbstractButton>
#include <QKeyEvent>

#include "client/shell/shell_traces.h"
#include "cvhub/common/program_text.h"
#include "cvhub/mainwnd/hot_key_registrar.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/options_settings.h"
#include "cvhub/options/page_controls.h"
#include "cvhub/options/page_factories.h"
#include "cvhub/dialogs/property_pages.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/registry/registry.h"
#include "volume/helpers/product_name.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 123;
constexpr int kNoLinks = 1124;
constexpr int kNoHistory = 1165;
constexpr int kNoParameters = 3004;
constexpr int kStartWithSession = 1110;
constexpr int kClassicLook = 11110;
constexpr int kStartup = 1111;
constexpr int kMainWindowKeyField = 1116;
constexpr int kAutomountKeyField = 1120;
// These texts are hidden as soon as the page is built.
constexpr int kHiddenTexts[] = {1055, 1056};
// Control id 2 of the sheet window is its Cancel button, which F8 clicks.
constexpr int kSheetCancel = 2;

// Per-user trees deleted after Apply whenever mount parameters are not to be saved.
constexpr const char* kSavedParameterKeys[] = {"SOFTWARE\\Orvanta\\Cryvane\\Drives",
                                               "SOFTWARE\\Orvanta\\Cryvane\\PasswordTypes"};

// Where nothing registers hot keys every new combination is refused.
class NoHotKeys : public HotKeyRegistrar {
public:
    uint32_t Register(int, uint32_t) override { return kHotKeyNotAvailable; }
    void Unregister(int) override {}
};

// The page's boxes as shown when it was made (or last applied).
struct GeneralValues {
    // classicLook is the inverse of the stored new-interface flag, and startWithSession comes from
    // IsStartWithWindows rather than the store.
    bool noLinks, noHistory, noParameters, startWithSession, classicLook, startup;
};

GeneralValues StoredValues() {
    return {volume::GetDontCreateImageLinks() != 0,
            volume::GetDontSaveBrowseHistory() != 0,
            volume::GetDontSaveMountParameters() != 0,
            IsStartWithWindows(),
            !volume::GetCVNewInterface(),
            volume::GetStartup()};
}

uint32_t SetNoLinks(bool on) { return volume::SetDontCreateImageLinks(on ? 1 : 0); }
uint32_t SetNoHistory(bool on) { return volume::SetDontSaveBrowseHistory(on ? 1 : 0); }
uint32_t SetNoParameters(bool on) { return volume::SetDontSaveMountParameters(on ? 1 : 0); }
// The box means the classic look and the store holds the new interface, so ticking the box stores
// false.
uint32_t SetClassicLook(bool on) { return volume::SetCVNewInterface(!on); }

class GeneralPage : public OptionsPage {
public:
    GeneralPage(GeneralOptions& options, QWidget* parent) : OptionsPage(parent), options_(options) {
        form_ = LoadTemplate(kTemplate);
        if (form_ == nullptr) return;
        // Every value of this page is the machine's.
        LockMachineControls(options_, form_);
        for (int id : kHiddenTexts) {
            if (QWidget* text = dialogs::ControlById(form_, id)) text->hide();
        }
        PlaceHotKeyField(form_, kMainWindowKeyField);
        PlaceHotKeyField(form_, kAutomountKeyField);
        shown_ = StoredValues();
        Show(shown_);
        // Both bindings share one registrar; without a live one, new combinations are refused
        // rather than stored.
        HotKeyRegistrar& registrar = options_.services.hotKeys != nullptr ? *options_.services.hotKeys : noHotKeys_;
        options_.mainWindowHotKey.Load(form_, registrar);
        options_.automountHotKey.Load(form_, registrar);
        if (QAbstractButton* autostart = FindControl<QAbstractButton>(form_, kStartWithSession)) {
            ForwardKeyUp(autostart);
            connect(autostart, &QAbstractButton::clicked, this, [this](bool ticked) {
                // Only unticking warns, and only while GetTemp is set; the box stays unticked.
                if (!ticked && volume::GetTemp()) {
                    options_.ShowBox(
                        {ProgramText("STR_AUTOBOOT_TEMP"), volume::kProductName, volume::BoxIcon::kWarning});
                }
            });
        }
        // Any control edit on the form emits Edited.
        ReportEdits(form_, this);
    }

    bool HasChanges() const override {
        if (form_ == nullptr) return false;
        const GeneralValues now = Current();
        // Any box differing from shown_, or either binding changed, counts as a change.
        return now.noLinks != shown_.noLinks || now.noHistory != shown_.noHistory ||
               now.noParameters != shown_.noParameters || now.startWithSession != shown_.startWithSession ||
               now.classicLook != shown_.classicLook || now.startup != shown_.startup ||
               options_.mainWindowHotKey.Changed() || options_.automountHotKey.Changed();
    }

    // Writes in the page's order and stops at the first failed write; shown_ advances after each
    // group that succeeded, so a later Apply writes only what still differs.
    bool Apply() override {
        if (form_ == nullptr) return true;
        const GeneralValues now = Current();
        const struct {
            int id;
            bool now, shown;
            uint32_t (*setter)(bool);
        } boxes[] = {
            {kNoLinks, now.noLinks, shown_.noLinks, SetNoLinks},
            {kNoHistory, now.noHistory, shown_.noHistory, SetNoHistory},
            {kNoParameters, now.noParameters, shown_.noParameters, SetNoParameters},
        };
        // Each of the three boxes is written only if it differs; StoreBox is given the shown value
        // along with the id and setter.
        for (const auto& box : boxes) {
            if (box.now != box.shown && !StoreBox(form_, box.id, box.shown, box.setter)) return false;
        }
        shown_.noLinks = now.noLinks;
        shown_.noHistory = now.noHistory;
        shown_.noParameters = now.noParameters;
        if (now.classicLook != shown_.classicLook) {
            if (!StoreBox(form_, kClassicLook, shown_.classicLook, SetClassicLook)) return false;
            shown_.classicLook = now.classicLook;
            // The new look is stored now but announced as taking effect at the next launch.
            options_.ShowBox({ProgramText("Next time you launch Cryvane the program look will be changed"),
                              volume::kProductName, volume::BoxIcon::kInformation});
        }
        // Compared with the live autostart state rather than shown_, so a state changed elsewhere
        // since the page opened is still written.
        if (now.startWithSession != IsStartWithWindows() &&
            !StoreBox(form_, kStartWithSession, shown_.startWithSession, SetStartWithWindows)) {
            return false;
        }
        shown_.startWithSession = now.startWithSession;
        if (now.startup != shown_.startup && !StoreBox(form_, kStartup, shown_.startup, volume::SetStartup)) {
            return false;
        }
        shown_.startup = now.startup;
        // Reads the store again after the writes: while the box is on, both saved-parameter trees
        // are deleted on every Apply, not only when it was just ticked.
        if (volume::GetDontSaveMountParameters() != 0) {
            for (const char* key : kSavedParameterKeys) reg::Key::DeleteTree(reg::Hive::CurrentUser, key);
        }
        // Likewise, image links are removed on every Apply while the box is on.
        if (volume::GetDontCreateImageLinks() != 0) volume::RemoveImageLinks();
        if (!options_.mainWindowHotKey.Apply()) return false;
        // The tray icon is updated after the main-window binding, whose box is the inverted
        // "TrayIcon" setting, and before the automount binding.
        if (options_.services.updateTrayIcon) options_.services.updateTrayIcon();
        return options_.automountHotKey.Apply();
    }

protected:
    // Any other key goes to the base class. F8 sets decoyPage and then cancels the sheet, so
    // nothing on it is applied and the caller runs the sheet again with the decoy page.
    void keyReleaseEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_F8) {
            OptionsPage::keyReleaseEvent(event);
            return;
        }
        options_.decoyPage = true;
        if (QAbstractButton* cancel = FindControl<QAbstractButton>(window(), kSheetCancel)) cancel->click();
    }

private:
    GeneralValues Current() const {
        return {IsControlChecked(form_, kNoLinks),      IsControlChecked(form_, kNoHistory),
                IsControlChecked(form_, kNoParameters), IsControlChecked(form_, kStartWithSession),
                IsControlChecked(form_, kClassicLook),  IsControlChecked(form_, kStartup)};
    }

    void Show(const GeneralValues& values) {
        SetControlChecked(form_, kNoLinks, values.noLinks);
        SetControlChecked(form_, kNoHistory, values.noHistory);
        SetControlChecked(form_, kNoParameters, values.noParameters);
        SetControlChecked(form_, kStartWithSession, values.startWithSession);
        SetControlChecked(form_, kClassicLook, values.classicLook);
        SetControlChecked(form_, kStartup, values.startup);
    }

    GeneralOptions& options_;
    NoHotKeys noHotKeys_;
    QWidget* form_ = nullptr;
    GeneralValues shown_{};
};

}  // namespace

// The page is private to this file; callers get it only through this factory.
std::unique_ptr<OptionsPage> MakeGeneralPage(GeneralOptions& options, QWidget* parent) {
    return std::make_unique<GeneralPage>(options, parent);
}

}  // namespace cv::hub

// The automatic-mounts page without widgets.
#include "cvhub/options/automount_options.h"

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/options/option_boxes.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

// No automatic mount on key insertion while the user inserts the key to
// sign an entry with.
class AutomountSuspension {
public:
    // Saves the current options-open flag and then raises it. The destructor puts back the saved
    // value instead of clearing it, so a flag that was already raised stays raised.
    AutomountSuspension() : before_(OptionsOpenFlag()) { SetOptionsOpenFlag(true); }
    ~AutomountSuspension() { SetOptionsOpenFlag(before_); }
    // Copying is deleted so that only one object restores the saved flag.
    AutomountSuspension(const AutomountSuspension&) = delete;
    AutomountSuspension& operator=(const AutomountSuspension&) = delete;

private:
    bool before_;
};

void ShowChecksumError(const std::string& key) {
    volume::ShowBox({ProgramText(key), ProgramText("STR_AUTOMOUNTLIST_CHKSUM_ERROR_TITLE"), volume::BoxIcon::kError});
}

}  // namespace

// shownEnabled_ is declared before enabled_, so enabled_ is initialised from it. Without a device
// both start false whatever the stored setting is.
AutoMountOptions::AutoMountOptions(bool hasDevice)
    : hasDevice_(hasDevice), shownEnabled_(hasDevice && volume::GetAutomountEnabled()), enabled_(shownEnabled_) {
    list_.Load();
}

bool AutoMountOptions::EditAndSign(AutoMountEntry& entry, const AutoMountHooks& hooks) {
    if (!hooks.editEntry(entry)) return false;
    if (!IsReadableImageFile(entry.File)) {
        volume::ShowBox({ProgramText("STR_AUTOMOUNTLIST_INVALID_FORMAT_MESSAGE"),
                         ProgramText("STR_AUTOMOUNTLIST_INVALID_FORMAT_TITLE"), volume::BoxIcon::kError});
        return false;
    }
    // The suspension lasts until return, covering both the insert-key box and the token lookup, so
    // inserting the key does not start an automatic mount.
    const AutomountSuspension suspension;
    const int answer = volume::ShowBox({ProgramText("STR_AUTOMOUNTLIST_INSERTKEY_MESSAGE"),
                                        ProgramText("STR_AUTOMOUNTLIST_INSERTKEY_TITLE"), volume::BoxIcon::kInformation,
                                        volume::BoxButtons::kOkCancel});
    if (answer != volume::kIdOk) return false;
    std::string signature;
    // A failed lookup and a signature that the entry rejects both log the image path and give
    // false. The entry is the caller's local copy, so the list is untouched.
    if (!hooks.tokenSig(entry.File, signature) || !entry.SetCheckParamText(signature)) {
        CV_LOG(volume::ProgramLogger(), "Automount: no key object opens <%s>\n", entry.File.c_str());
        return false;
    }
    return true;
}

int AutoMountOptions::Add(const AutoMountHooks& hooks) {
    AutoMountEntry entry;
    if (!EditAndSign(entry, hooks)) return -1;
    // The list is copied before the change so that Save can put it back if storing fails.
    const AutoMountList before = list_;
    // A non-null result is the message key for the refusal, which is shown in the checksum box.
    if (const char* refusal = list_.Add(entry)) {
        ShowChecksumError(refusal);
        return -1;
    }
    // The returned row is Size() - 1. For example, a list of four after the add gives row 3.
    return Save(before) ? int(list_.Size()) - 1 : -1;
}

bool AutoMountOptions::Edit(size_t index, const AutoMountHooks& hooks) {
    AutoMountEntry entry;
    // The dialog works on a copy read by index, so a cancelled dialog or a failed Get leaves the
    // listed entry as it was.
    if (!list_.Get(index, entry) || !EditAndSign(entry, hooks)) return false;
    const AutoMountList before = list_;
    if (!list_.Set(index, entry)) {
        ShowChecksumError("STR_AUTOMOUNTLIST_CHKSUM_ERROR_MESSAGE");
        return false;
    }
    return Save(before);
}

bool AutoMountOptions::Remove(size_t index) {
    const AutoMountList before = list_;
    // Save runs only when the removal succeeded.
    return list_.Remove(index) && Save(before);
}

// A nonzero error is logged before StoredOrTold decides. When that gives false, the whole list
// goes back to `before`, so the page keeps showing the previous list.
bool AutoMountOptions::Save(const AutoMountList& before) {
    const uint32_t error = list_.Save();
    if (error != 0) CV_LOG(volume::ProgramLogger(), "Automount: the list cannot be saved: %u\n", error);
    if (StoredOrTold(error)) return true;
    list_ = before;
    return false;
}

bool AutoMountOptions::Apply() {
    // Only a changed switch is stored, and it is stored inverted as a disable flag. On failure
    // enabled_ goes back to shownEnabled_, so Changed() turns false.
    if (enabled_ != shownEnabled_) {
        if (!StoredOrTold(volume::SetDisableAutomount(!enabled_))) {
            enabled_ = shownEnabled_;
            return false;
        }
        shownEnabled_ = enabled_;
    }
    return true;
}

}  // namespace cv::hub

#pragma once
// The automatic-mounts page without widgets: the switch for mounting on key
// insertion and the edits of the automatic-mount list. Each edit is saved at
// once; a save that fails shows "STR_CANT_WRITE_REGISTRY" and the list is put
// back as it was.
#include <cstddef>
#include <functional>
#include <string>

#include "cvhub/automount/automount_list.h"

namespace cv::hub {

struct AutoMountHooks {
    // The entry dialog (CAutoMountDlg) on the entry; true when accepted.
    std::function<bool(AutoMountEntry& entry)> editEntry;
    // The token object that opens the image (GetTokenSig); false when none.
    std::function<bool(const std::string& image, std::string& signature)> tokenSig;
};

class AutoMountOptions {
public:
    // Reads the list and the switch; without a token device the switch shows off.
    explicit AutoMountOptions(bool hasDevice);

    bool hasDevice() const { return hasDevice_; }
    bool enabled() const { return enabled_; }
    void SetEnabled(bool on) { enabled_ = on; }
    bool Changed() const { return enabled_ != shownEnabled_; }
    const AutoMountList& list() const { return list_; }

    // Add (button 2205): the dialog on an empty entry, the image check, the
    // key asked for and looked up with automatic mounting suspended. The new
    // row, or -1 when nothing was added.
    int Add(const AutoMountHooks& hooks);
    // Properties (button 2202 or a double click) of a row; true when replaced.
    bool Edit(size_t index, const AutoMountHooks& hooks);
    // Delete (button 2203), without a question; true when removed.
    bool Remove(size_t index);

    // Stores "DisableAutomount" when the switch changed; false (box shown,
    // switch put back) when it cannot be stored. The watcher is to be
    // re-armed after a true.
    bool Apply();

private:
    // The dialog and checks shared by Add and Edit; false when the user
    // cancelled or the image or key did not do.
    bool EditAndSign(AutoMountEntry& entry, const AutoMountHooks& hooks);
    // Saves the list; on failure the box and the list of `before` again.
    bool Save(const AutoMountList& before);

    bool hasDevice_;
    bool shownEnabled_;
    bool enabled_;
    AutoMountList list_;
};

}  // namespace cv::hub

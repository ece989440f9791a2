/*
 * Adapts the shared key-input group to the key page's KeyPageSources interface. The constructor
 * binds the group to the page's controls through a fixed layout and presets it from the saved
 * default key mode. Each query is forwarded to the group, and the destructor wipes the group's
 * passwords. GetPassword copies the password through a separate secure buffer sized for the
 * layout.
 */
#include "cvhub/wizard/group_key_sources.h"

#include <cstring>

#include "widgets/key_input_group.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::hub {
namespace {

// Control ids of the wizard's key page for the group. The password and confirmation edits are
// present, and the password source is preselected.
volume::KeyInputLayout WizardKeyLayout() {
    volume::KeyInputLayout layout;
    layout.passwordRadio = 1106;
    layout.passwordEdit = 1107;
    layout.confirmationLabel = 1108;
    layout.confirmationEdit = 1109;
    layout.tokenRadio = 1110;
    layout.objectList = 1173;
    layout.keyFileRadio = 1111;
    layout.keyFileEdit = 1112;
    layout.browseButton = 1113;
    layout.hasPasswordEdit = true;
    layout.hasConfirmation = true;
    layout.passwordChosen = true;
    layout.typeLetter = 'I';
    return layout;
}

class GroupKeySources : public KeyPageSources {
public:
    explicit GroupKeySources(QWidget* form) : layout_(WizardKeyLayout()) {
        // The group is given a pointer to layout_, which is declared before group_ and so outlives
        // it.
        group_.Init(form, &layout_, nullptr);
        volume::KeyModeSetting saved;
        if (saved.LoadDefault()) group_.LoadKeyMode(&saved);
    }
    ~GroupKeySources() override { group_.WipePasswords(); }

    uint32_t GetKeyMode(bool quiet) override { return group_.GetKeyMode(quiet); }
    bool GetPassword(char* buffer, uint32_t size, bool quiet) override {
        // The caller's buffer is zeroed first, so every false return leaves it empty.
        std::memset(buffer, 0, size);
        volume::CSecureMemory password(volume::PasswordBufferSize(layout_));
        if (password.data() == nullptr || !group_.GetPassword(password, quiet)) return false;
        // strnlen stops at the end of the secure buffer even without a terminator. A length of
        // size or more would leave no zero byte in the caller's buffer and is refused; for
        // example, with size 64 at most 63 bytes are copied.
        const size_t length = ::strnlen(static_cast<const char*>(password.data()), password.size());
        if (length >= size) return false;
        std::memcpy(buffer, password.data(), length);
        return true;
    }
    bool GetSelectedObject(std::string& name) override { return group_.GetSelectedObject(name); }
    std::string GetKeyFileName() override { return group_.GetKeyFileName(); }
    void RefillObjects() override { group_.RefillObjectList(); }

private:
    volume::KeyInputLayout layout_;
    volume::CKeyInputGroup group_;
};

}  // namespace

std::unique_ptr<KeyPageSources> MakeGroupKeySources(QWidget* form) { return std::make_unique<GroupKeySources>(form); }

}  // namespace cv::hub

#pragma once
// The key-source controls a key dialog embeds (a password, an object on the
// token, a key file), as the dialogs of this program use them: bound to the
// dialog's controls of one layout, they read the user's choice with the
// layout's rules and build the key material from it. The program supplies
// them through a factory.
#include <cstdint>
#include <functional>
#include <memory>

#include "volume/keys/secure_memory.h"

class QWidget;

namespace cv::hub {

enum class KeyGroupLayout {
    kBackup,   // the backup wizard's key page (2433): 1149/1150, 1174/1175, 1170/1171 and 1154
    kOldKey,   // the change key dialog's current key (121): 1182/1183, 1185/1175, 1186/1187 and 1188
    kNewKey,   // its new key: 1189/1190 with confirmation 1191/1192, 1194/1174, 1195/1196 and 1197
    kRecrypt,  // the image re-encryption dialog (2421): the backup key page's ids
};

class KeySourceControls {
public:
    virtual ~KeySourceControls() = default;
    // Binds the controls of the layout in `dialog`; `changed` is called
    // after each change of them.
    virtual void Attach(QWidget* dialog, std::function<void()> changed) = 0;
    // A source is chosen, with a key file name or an object where those are.
    virtual bool Complete() const = 0;
    // Reads the choice and builds the key material into `key` (512 bytes):
    // the new key with the password rules and their messages and in the
    // creating flavour, the others quietly and in the reading flavour. False
    // when a read or the building failed (the controls said why).
    virtual bool BuildKey(volume::CSecureMemory& key, uint32_t& length) = 0;
    // What the last BuildKey found left out, for the caller's log: "key
    // mode", "key file name", "password" or "key object name"; null when it
    // failed otherwise or succeeded.
    virtual const char* MissingParameter() const { return nullptr; }
    virtual void FocusPassword() = 0;
    // Overwrites and empties the password edits.
    virtual void WipePasswords() = 0;
};

using KeySourceControlsFactory = std::function<std::unique_ptr<KeySourceControls>(KeyGroupLayout)>;

}  // namespace cv::hub

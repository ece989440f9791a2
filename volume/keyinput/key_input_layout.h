#pragma once
// The key-source controls that every key dialog embeds, as data: which
// controls the dialog's template has for the three sources (a password, an
// object on the token, a key file), what is chosen when the dialog opens,
// and an optional extra check box that lets the user choose no source.
#include <cstdint>
#include <string>

namespace cv::volume {

// Control ids of a dialog's key-source group; 0 where the template has no
// such control.
struct KeyInputLayout {
    int passwordRadio = 0;
    int passwordEdit = 0;
    int confirmationLabel = 0;
    int confirmationEdit = 0;
    int tokenRadio = 0;
    int objectList = 0;
    int keyFileRadio = 0;
    int keyFileEdit = 0;
    int browseButton = 0;
    bool hasPasswordEdit = false;
    bool hasConfirmation = false;
    bool shortPassword = false;  // 64 characters at most instead of 127
    bool passwordChosen = false;
    bool tokenChosen = false;
    char typeLetter = 0;  // list only the token objects of this type, shown without the letter (0: all)
    bool keyFileChosen = false;
    std::string keyFilePath;
};

// The controls of the three sources, the password with its edit.
inline KeyInputLayout SourceControls(int passwordRadio, int passwordEdit, int tokenRadio, int objectList,
                                     int keyFileRadio, int keyFileEdit, int browseButton) {
    KeyInputLayout layout;
    layout.passwordRadio = passwordRadio;
    layout.passwordEdit = passwordEdit;
    layout.tokenRadio = tokenRadio;
    layout.objectList = objectList;
    layout.keyFileRadio = keyFileRadio;
    layout.keyFileEdit = keyFileEdit;
    layout.browseButton = browseButton;
    layout.hasPasswordEdit = true;
    return layout;
}

// A check box beside the group that enables an edit and a further control;
// while it is on, choosing no key source is accepted silently.
struct KeyInputExtra {
    int checkBox = 0;
    int edit = 0;
    int further = 0;
    bool initialState = false;
    std::string initialText;
};

// The longest password of a layout, in characters (UTF-16 code units, as the
// key material counts them).
inline int PasswordLimit(const KeyInputLayout& layout) { return layout.shortPassword ? 64 : 127; }

// The most a password's UTF-8 takes: a character of the limit takes at most
// three bytes (a pair of code units, four), and a terminating zero.
inline uint32_t PasswordBufferSize(const KeyInputLayout& layout) { return uint32_t(PasswordLimit(layout)) * 3 + 1; }

}  // namespace cv::volume

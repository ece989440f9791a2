#pragma once
// The logon module's side of the PAM conversation: the PIN prompt (echo off)
// and error texts, all translated through "Language/Gina.hib".
#include <security/pam_modules.h>

#include "cvgina/wiped_buffer.h"

namespace cv::logon {

class PamConversation {
public:
    explicit PamConversation(pam_handle_t* pamh) : pamh_(pamh) {}

    // Asks for the PIN ("Please enter PIN:", or "Wrong PIN. Please reenter
    // PIN:" after a wrong one). The answer, UTF-8 in locked memory, empty when
    // the user gave none or the conversation failed; PAM's copy is wiped.
    WipedBuffer AskPin(bool retry) const;
    // Shows an error text (PAM_ERROR_MSG).
    void ShowError(const char* englishText) const;

private:
    pam_handle_t* pamh_;
};

// The text of an English key in the module's language file, or the key.
const char* GinaText(const char* englishText);

}  // namespace cv::logon

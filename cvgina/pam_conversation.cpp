/*
 * Sends single messages through the application's PAM conversation function. Replies are wiped and
 * freed as soon as they are read, and every text is first translated through GinaText.
 */
#include "cvgina/pam_conversation.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/memory/locked_memory.h"
#include "rtlib/lang_map.h"

namespace cv::logon {

namespace {

// One message through the application's conversation; the reply (or null).
pam_response* Converse(pam_handle_t* pamh, int style, const char* text) {
    const void* item = nullptr;
    // A missing conversation or a failing call gives null, which callers treat as no answer.
    if (pam_get_item(pamh, PAM_CONV, &item) != PAM_SUCCESS || item == nullptr) return nullptr;
    const auto* conversation = static_cast<const pam_conv*>(item);
    if (conversation->conv == nullptr) return nullptr;
    pam_message message{style, text};
    // There is exactly one message, so a reply points to one pam_response.
    const pam_message* messages[] = {&message};
    pam_response* reply = nullptr;
    if (conversation->conv(1, messages, &reply, conversation->appdata_ptr) != PAM_SUCCESS) return nullptr;
    return reply;
}

void WipeReply(pam_response* reply) {
    if (reply == nullptr) return;
    if (reply->resp != nullptr) {
        // Only the text up to its NUL is wiped before the caller frees PAM's malloc'd reply.
        cv::mem::SecureWipe(reply->resp, std::strlen(reply->resp));
        std::free(reply->resp);
    }
    std::free(reply);
}

}  // namespace

const char* GinaText(const char* englishText) {
    static CLangMap texts;
    static std::once_flag once;
    // call_once loads the language file exactly once, even with concurrent callers.
    std::call_once(once, [] { texts.Load("Language\\Gina.hib", reinterpret_cast<const void*>(&GinaText)); });
    return texts.Get(englishText);
}

WipedBuffer PamConversation::AskPin(bool retry) const {
    WipedBuffer pin;
    pam_response* reply =
        Converse(pamh_, PAM_PROMPT_ECHO_OFF, GinaText(retry ? "Wrong PIN. Please reenter PIN:" : "Please enter PIN:"));
    if (reply != nullptr && reply->resp != nullptr) {
        const size_t length = std::strlen(reply->resp);
        // An empty answer or a failed allocation leaves the PIN empty; the extra byte is for the
        // terminator.
        if (length != 0 && pin.Allocate(length + 1)) std::memcpy(pin.Data(), reply->resp, length);
    }
    WipeReply(reply);
    return pin;
}

void PamConversation::ShowError(const char* englishText) const {
    // An error message expects no answer, so any reply is only wiped.
    WipeReply(Converse(pamh_, PAM_ERROR_MSG, GinaText(englishText)));
}

}  // namespace cv::logon

/*
 * Carries the helper's side of the talk with the module, one datagram per message through
 * SendMessage; only a PIN request waits for a reply.
 */
#include "cvgina/helper/module_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "cvgina/helper_protocol.h"

namespace cv::logon {

WipedBuffer ModuleChannel::AskPin(bool retry) const {
    const uint8_t flag = retry ? 1 : 0;
    WipedBuffer answer;
    WipedBuffer pin;
    if (!SendMessage(fd_, HelperMessage::AskPin, &flag, 1) || !answer.Allocate(kMaxHelperMessage)) return pin;
    // MSG_TRUNC makes recv return the full datagram length, so the size check below catches an
    // oversized reply instead of reading a cut one.
    const ssize_t size = ::recv(fd_, answer.Data(), answer.Size(), MSG_TRUNC);
    // A reply needs the Pin type byte and at least one PIN byte, so an empty reply counts as a
    // refusal; the one extra byte allocated is left as the terminator.
    if (size < 2 || static_cast<size_t>(size) > answer.Size() ||
        answer.Data()[0] != static_cast<uint8_t>(HelperMessage::Pin) || !pin.Allocate(static_cast<size_t>(size))) {
        return pin;
    }
    std::copy_n(answer.Data() + 1, static_cast<size_t>(size) - 1, pin.Data());
    // A NUL inside would cut the PIN short without the user knowing: refuse it.
    if (std::strlen(reinterpret_cast<const char*>(pin.Data())) != static_cast<size_t>(size) - 1) pin.Release();
    return pin;
}

void ModuleChannel::ShowError(const char* englishText) const {
    SendMessage(fd_, HelperMessage::ShowError, englishText, std::strlen(englishText));
}

void ModuleChannel::SendVerified(const LogonCredentials& credentials) const {
    WipedBuffer result;
    if (BuildResult(credentials, result)) SendMessage(fd_, HelperMessage::Result, result.Data(), result.Size());
}

void ModuleChannel::SendFailed() const {
    const uint8_t failed = 0;
    SendMessage(fd_, HelperMessage::Result, &failed, 1);
}

}  // namespace cv::logon

/*
 * Frames messages as one type byte and a payload, and packs or splits verified credentials as
 * three NUL-terminated strings, all in locked buffers.
 */
#include "cvgina/helper_protocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace cv::logon {

namespace {

bool CopyText(const uint8_t* begin, size_t size, WipedBuffer& out) {
    // One byte more than copied, left as the terminator.
    if (!out.Allocate(size + 1)) return false;
    std::copy_n(begin, size, out.Data());
    return true;
}

}  // namespace

bool SendMessage(int fd, HelperMessage type, const void* payload, size_t size) {
    if (size + 1 > kMaxHelperMessage) return false;
    WipedBuffer message;
    if (!message.Allocate(size + 1)) return false;
    message.Data()[0] = static_cast<uint8_t>(type);
    if (size != 0) std::memcpy(message.Data() + 1, payload, size);
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE; a short send also fails.
    return ::send(fd, message.Data(), message.Size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.Size());
}

bool BuildResult(const LogonCredentials& credentials, WipedBuffer& message) {
    const char* parts[] = {credentials.User(), credentials.Password(), credentials.Domain()};
    size_t size = 1;
    // Example: "ann", "pw", "d" give 1 + 4 + 3 + 2 = 10 bytes, the first being the verified flag
    // 1.
    for (const char* part : parts) size += std::strlen(part) + 1;
    if (!message.Allocate(size)) return false;
    message.Data()[0] = 1;
    size_t at = 1;
    for (const char* part : parts) {
        const size_t length = std::strlen(part) + 1;
        std::memcpy(message.Data() + at, part, length);
        at += length;
    }
    return true;
}

bool ParseResult(const uint8_t* payload, size_t size, LogonCredentials& out) {
    out = {};
    WipedBuffer* parts[] = {&out.user, &out.password, &out.domain};
    size_t at = 0;
    for (WipedBuffer* part : parts) {
        const uint8_t* end = std::find(payload + at, payload + size, uint8_t{0});
        if (end == payload + size || !CopyText(payload + at, static_cast<size_t>(end - payload) - at, *part)) {
            out = {};
            return false;
        }
        at = static_cast<size_t>(end - payload) + 1;
    }
    // Bytes after the third NUL are ignored and an empty domain passes; an empty user or password
    // clears the output.
    if (*out.User() == '\0' || *out.Password() == '\0') {
        out = {};
        return false;
    }
    return true;
}

}  // namespace cv::logon

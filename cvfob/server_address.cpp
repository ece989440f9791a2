/*
 * Derives a server's socket name from a SHA-256 over its normalised state root, plug-in and
 * settings, each prefixed by its length. It also turns a socket path into a sockaddr_un with the
 * length that bind and connect take.
 */
#include "cvfob/server_address.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstring>
#include <system_error>

#include "platform/base/text.h"

namespace cvfob {

namespace {

constexpr size_t kHashDigits = 32;

// Each field goes in with its length first, so no two different triples hash
// the same bytes.
void AppendField(std::string& input, const void* data, size_t size) {
    // Eight bytes of the length, lowest first, whatever the host's byte order: a length of 2 goes
    // in as 02 00 00 00 00 00 00 00.
    for (size_t i = 0; i < 8; ++i) {
        input += static_cast<char>(static_cast<uint64_t>(size) >> (8 * i));
    }
    input.append(static_cast<const char*>(data), size);
}

// Two spellings of one root (a trailing slash, a symbolic link) name one server.
std::string NormalRoot(const std::filesystem::path& root) {
    std::error_code ec;
    // Resolves symbolic links in the part of the path that exists; when that fails, dots and
    // repeated slashes are only folded lexically.
    std::filesystem::path normal = std::filesystem::weakly_canonical(root, ec);
    if (ec) {
        normal = root.lexically_normal();
    }
    std::string text = normal.string();
    // Trailing slashes go but a lone "/" stays: "/run/state/" becomes "/run/state".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string ServerName(const std::filesystem::path& stateRoot, std::string_view plugin,
                       std::span<const uint8_t> settings) {
    const std::string root = NormalRoot(stateRoot);
    std::string input;
    AppendField(input, root.data(), root.size());
    AppendField(input, plugin.data(), plugin.size());
    AppendField(input, settings.data(), settings.size());
    uint8_t digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestSize = 0;
    EVP_Digest(input.data(), input.size(), digest, &digestSize, EVP_sha256(), nullptr);

    // Only the first 16 digest bytes are used, giving 32 hex digits.
    return cv::LowerHex(std::span(digest, kHashDigits / 2));
}

SocketAddress PathAddress(std::string_view path) {
    SocketAddress out;
    out.address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof out.address.sun_path) {
        return out;
    }
    std::memcpy(out.address.sun_path, path.data(), path.size());
    // The length counts the terminating NUL, which is present because the address was zero-filled.
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return out;
}

}  // namespace cvfob

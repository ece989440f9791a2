#pragma once
// Where a plug-in's token server listens: an AF_UNIX socket in the folder
// "cvfob" of the user's private run folder (cv::UserRunFolder), which only
// that user may write, so no other user can take a server's name first. The
// socket's name is 32 hex digits of a SHA-256 over the state root, the plug-in file and
// its settings, so each user has one server per plug-in and settings, and a
// changed setting gets a server of its own.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace cvfob {

inline constexpr const char* kServerFolder = "cvfob";

// The socket's name in the folder.
std::string ServerName(const std::filesystem::path& stateRoot, std::string_view plugin,
                       std::span<const uint8_t> settings);

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};
// The address of a socket path; of length 0, which no call takes, when the
// path does not fit.
SocketAddress PathAddress(std::string_view path);

}  // namespace cvfob

#pragma once
// Where a plug-in's token server listens: an AF_UNIX socket in the abstract
// namespace, which vanishes with the process that bound it. The name is
// "cryvane-cvfob/" + 32 hex digits of a SHA-256 over the state root, the
// plug-in file and its settings + "/" + the uid, so each user has one server
// per plug-in and settings, and a changed setting gets a server of its own.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace cvfob {

std::string ServerName(const std::filesystem::path& stateRoot, std::string_view plugin,
                       std::span<const uint8_t> settings, uid_t uid);

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};
// The abstract-namespace address of a name (a leading NUL, then the name).
SocketAddress AbstractAddress(std::string_view name);

}  // namespace cvfob

#pragma once
// The token server's check of a received request, before anything of it is
// used: the exact length of its command (a write: its head plus exactly the
// data length it states), and every name and PIN field NUL-terminated at its
// last byte, so a plug-in never reads past a field.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace cvfob {

// The command of a request fit to serve, its text fields terminated in place;
// nullopt when the request is to be dropped without a reply.
std::optional<uint32_t> ParseRequest(uint8_t* message, size_t length);

}  // namespace cvfob

/*
 * Makes and checks volume names: a fixed prefix, a 36-character GUID in 8-4-4-4-12 groups, and a
 * closing brace. NewVolumeName fills 16 bytes from getrandom and prints them as lowercase hex.
 * IsVolumeName checks the length, prefix and brace, then each GUID character against kGuidShape.
 */
#include "platform/mountmgr/volume_name.h"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace cv {
namespace {

constexpr std::string_view kPrefix = "\\??\\Volume{";
constexpr std::string_view kGuidShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

}  // namespace

std::string NewVolumeName() {
    std::array<uint8_t, 16> g{};
    size_t filled = 0;
    // Loops until all 16 bytes are filled; a short read carries on from the offset reached.
    while (filled < g.size()) {
        const ssize_t got = ::getrandom(g.data() + filled, g.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        }
    }
    g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);  // version 4 (random)
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The 36 GUID characters and the terminating NUL fit in 40.
    char text[40];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0],
                  g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return std::string(kPrefix) + text + "}";
}

bool IsVolumeName(std::string_view name) {
    if (name.size() != kPrefix.size() + kGuidShape.size() + 1 || name.substr(0, kPrefix.size()) != kPrefix ||
        name.back() != '}') {
        return false;
    }
    const std::string_view guid = name.substr(kPrefix.size(), kGuidShape.size());
    for (size_t i = 0; i < kGuidShape.size(); ++i) {
        // A dash in the shape needs a dash; every other position needs a hex digit of either case.
        const bool ok = kGuidShape[i] == '-' ? guid[i] == '-' : std::isxdigit(static_cast<unsigned char>(guid[i])) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace cv

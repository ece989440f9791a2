/*
 * Parses and builds the two textual forms of volume names, pulls absolute device paths out of
 * prefixed names, and derives name-based GUIDs for MBR partitions. VolumeGuidOf strips a
 * case-insensitive prefix, braces and an optional trailing backslash, then hands the rest to
 * GuidText, which checks the shape and lower-cases it. MbrVolumeGuid checks a PARTUUID's shape and
 * turns the namespace GUID into bytes with GuidBytes. It then hashes those bytes and the
 * lower-cased PARTUUID with SHA-1 and stamps the version and variant bits.
 */
#include "platform/volumes/volume_names.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace cv {
namespace {

// Positions holding 'x' must be hex digits and positions holding '-' must be dashes; its length,
// 36, is the only length accepted.
constexpr std::string_view kGuidShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // The cast to unsigned char keeps tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The GUID text in lower case when `text` has exactly its shape.
std::optional<std::string> GuidText(std::string_view text) {
    if (text.size() != kGuidShape.size()) return std::nullopt;
    std::string guid(text);
    for (size_t i = 0; i < guid.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(guid[i]);
        // Each position is checked against the shape and lower-cased in the same pass, so
        // mixed-case input gives one canonical text.
        if (kGuidShape[i] == '-' ? c != '-' : std::isxdigit(c) == 0) return std::nullopt;
        guid[i] = static_cast<char>(std::tolower(c));
    }
    return guid;
}

std::optional<std::array<uint8_t, 16>> GuidBytes(std::string_view guid) {
    std::array<uint8_t, 16> bytes{};
    size_t at = 0;
    // Dashes are skipped and each other pair of characters gives one byte, i stepping past the
    // pair's second character; `i + 1 < size` keeps a pair from starting on the last character.
    for (size_t i = 0; i + 1 < guid.size() && at < bytes.size(); ++i) {
        if (guid[i] == '-') continue;
        unsigned value = 0;
        if (std::sscanf(std::string(guid.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
        bytes[at++] = static_cast<uint8_t>(value);
        ++i;
    }
    // Fewer than 16 bytes read means the text was too short to be a GUID.
    return at == bytes.size() ? std::optional(bytes) : std::nullopt;
}

}  // namespace

std::optional<std::string> VolumeGuidOf(std::string_view name) {
    // Both prefixes, "Volume" included, match in any case, as the test's "volume{" case shows.
    for (std::string_view prefix : {"\\\\?\\Volume{", "\\??\\Volume{"}) {
        if (!StartsWithNoCase(name, prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        // Only one trailing backslash is dropped, so a name ending "}\\" then fails the brace
        // check below.
        if (rest.ends_with('\\')) rest.remove_suffix(1);
        if (!rest.ends_with('}')) return std::nullopt;
        rest.remove_suffix(1);
        return GuidText(rest);
    }
    return std::nullopt;
}

std::optional<std::string_view> DevicePathOfName(std::string_view name) {
    // Unlike volume names, these prefixes match case-sensitively, and only the first one found is
    // removed.
    for (std::string_view prefix : {"\\??\\", "\\\\?\\", "\\DosDevices\\"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    // An embedded NUL is refused, since the path would be cut short when passed on as a C string.
    if (name.empty() || name.front() != '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
    return name;
}

std::string NtVolumeName(std::string_view guid) { return "\\??\\Volume{" + std::string(guid) + "}"; }

std::string DosVolumeName(std::string_view guid) { return "\\\\?\\Volume{" + std::string(guid) + "}\\"; }

std::string MbrVolumeGuid(std::string_view partUuid) {
    // "xxxxxxxx-NN": the disk signature and the partition's number in hex.
    if (partUuid.size() < 11 || partUuid[8] != '-') return {};
    std::string name(partUuid);
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Every character other than index 8 must be hex, so a second dash or any other separator
        // is refused.
        if (i != 8 && std::isxdigit(c) == 0) return {};
        name[i] = static_cast<char>(std::tolower(c));
    }
    const std::optional<std::array<uint8_t, 16>> space = GuidBytes(kMbrVolumeNamespace);
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The namespace bytes come first and the lower-cased PARTUUID text follows, as a version 5
    // UUID requires; any failed step leaves `hashed` false.
    const bool hashed = context != nullptr && space && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                        EVP_DigestUpdate(context, space->data(), space->size()) == 1 &&
                        EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                        EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    // SHA-1 gives 20 bytes, and only the first 16 are used.
    if (!hashed || length < 16) return {};
    digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x50);  // version 5 (name-based, SHA-1)
    digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                  digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

}  // namespace cv

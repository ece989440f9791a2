/*
 * Reads the fixed root folder of a FAT volume image for tests. The boot sector gives its place and
 * entry count, then each 32-byte entry is walked in order, long-name parts gathered until the
 * short entry they belong to. An entry's name is that long name when its checksum matches, else
 * the 8.3 name with its lowercase bits applied.
 */
#include "platform/mountmgr/tests/fat_root_folder.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/base/text.h"

namespace cv::test {
namespace {

constexpr size_t kEntrySize = 32;
constexpr uint8_t kLongNamePart = 0x0F;
constexpr uint8_t kLastLongNamePart = 0x40;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLowerBase = 0x08;  // the case bits Windows NT keeps in byte 12
constexpr uint8_t kLowerExtension = 0x10;

unsigned Word(const std::vector<std::byte>& bytes, size_t at) {
    return std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8;
}

uint8_t Byte(const std::vector<std::byte>& bytes, size_t at) { return std::to_integer<uint8_t>(bytes[at]); }

// The checksum of an 8.3 name that its long-name parts carry.
uint8_t ShortNameSum(const std::string& name) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit and adds the next character, over all 11 stored bytes,
    // padding spaces included.
    for (const char c : name) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(c));
    return sum;
}

std::string Trimmed(std::string text) {
    // With no character but spaces, npos + 1 is 0 and the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string ShownShortName(const std::string& stored, uint8_t caseBits) {
    std::string base = Trimmed(stored.substr(0, 8));
    std::string extension = Trimmed(stored.substr(8));
    if (caseBits & kLowerBase) base = Lower(base);
    if (caseBits & kLowerExtension) extension = Lower(extension);
    return extension.empty() ? base : base + "." + extension;
}

}  // namespace

std::optional<std::vector<FatEntry>> ReadFatRootFolder(const std::vector<std::byte>& volume) {
    if (volume.size() < 512 || Word(volume, 510) != 0xAA55) return std::nullopt;
    const unsigned sectorSize = Word(volume, 11);
    const unsigned reserved = Word(volume, 14);
    const unsigned fats = Byte(volume, 16);
    const unsigned rootEntries = Word(volume, 17);
    const unsigned fatSectors = Word(volume, 22);
    if (sectorSize == 0 || rootEntries == 0 || fatSectors == 0) return std::nullopt;  // FAT32 or no FAT
    // The root folder follows the reserved sectors and every FAT copy. Example: 512-byte sectors,
    // 1 reserved, 2 FATs of 9 sectors give 19 * 512 = 9728.
    const size_t root = size_t(reserved + fats * fatSectors) * sectorSize;
    if (root + size_t(rootEntries) * kEntrySize > volume.size()) return std::nullopt;

    std::vector<FatEntry> entries;
    std::map<unsigned, std::u16string> parts;  // the pending long name, by part number
    uint8_t partsSum = 0;
    for (size_t at = root; at < root + size_t(rootEntries) * kEntrySize; at += kEntrySize) {
        const uint8_t first = Byte(volume, at);
        if (first == 0) break;
        if (first == kDeleted) {
            parts.clear();
            continue;
        }
        if (Byte(volume, at + 11) == kLongNamePart) {
            // The flagged part starts a new long name, dropping parts left from one that never met
            // its short entry.
            if (first & kLastLongNamePart) parts.clear();
            partsSum = Byte(volume, at + 13);
            std::u16string part;
            for (const size_t offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
                part += char16_t(Word(volume, at + offset));
            }
            // Keyed by part number, so the map yields parts in name order though the disk stores
            // them last first.
            parts[first & 0x1F] = part;
            continue;
        }
        FatEntry entry;
        for (size_t i = 0; i < 11; ++i) entry.short_name += char(Byte(volume, at + i));
        entry.attributes = Byte(volume, at + 11);
        const unsigned date = Word(volume, at + 24);
        // Year since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4.
        entry.year = 1980 + int(date >> 9);
        entry.month = int((date >> 5) & 0x0F);
        entry.day = int(date & 0x1F);
        std::u16string longName;
        if (!parts.empty() && partsSum == ShortNameSum(entry.short_name)) {
            for (const auto& [number, part] : parts) longName += part;
            // The name ends at its first NUL; units after it are padding.
            longName = longName.substr(0, longName.find(u'\0'));
        }
        parts.clear();
        if (longName.empty() || !Utf16ToUtf8(longName, entry.name)) {
            entry.name = ShownShortName(entry.short_name, Byte(volume, at + 12));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace cv::test

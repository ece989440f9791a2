#pragma once
// The automatic-mount list: images mounted by themselves when a particular
// electronic key is inserted. Kept in the machine hive under
// "SOFTWARE\Orvanta\Cryvane\AutoMount", one subkey "data0" to "data99" per
// entry, numbered from 0 in list order:
//   "File"            REG_SZ     the image path
//   "Flags"           REG_DWORD  0x40 read-only, 0x80 run the start-up programs
//   "MountPointName"  REG_BINARY the mount point text with its terminating zero
//   "CheckParam"      REG_BINARY 64 bytes: "token name:object name", zero-padded
// Values are read at their real size, so a long path never cuts the list
// short; a missing or damaged entry is logged and passed over, and the next
// Save numbers the list anew.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cv::hub {

inline constexpr const char* kAutoMountKey = "SOFTWARE\\Orvanta\\Cryvane\\AutoMount";
inline constexpr uint32_t kAutoMountMaxEntries = 100;
inline constexpr uint32_t kAutoMountReadOnly = 0x40;
inline constexpr uint32_t kAutoMountStartupPrograms = 0x80;
inline constexpr size_t kCheckParamSize = 64;

struct AutoMountEntry {
    uint32_t Flags = 0;
    std::string File;
    std::array<uint8_t, kCheckParamSize> CheckParam{};
    std::string MountPointName;

    // CheckParam's text: up to its first zero, at most 63 characters.
    std::string CheckParamText() const;
    // Stores the text zero-padded; false (nothing changed) when it does not
    // fit in 63 characters.
    bool SetCheckParamText(const std::string& text);
};

// "data" followed by n: the subkey of entry n.
std::string AutoMountSubkey(uint32_t n);

class AutoMountList {
public:
    // Reads the list afresh; a missing "AutoMount" key gives an empty list.
    void Load();
    // Writes the list whole and deletes the subkeys after it; the first
    // Win32 error met (5 for a user who may not write the machine hive), 0
    // on success.
    uint32_t Save() const;

    size_t Size() const { return entries_.size(); }
    const std::vector<AutoMountEntry>& Entries() const { return entries_; }
    bool Get(size_t index, AutoMountEntry& out) const;
    bool Set(size_t index, const AutoMountEntry& entry);
    bool Remove(size_t index);
    // Appends the entry; the refusal text when an entry has the same
    // CheckParam, File or MountPointName (nothing added), else null.
    const char* Add(const AutoMountEntry& entry);

private:
    std::vector<AutoMountEntry> entries_;
};

// The letter code of a slot: 'C' plus the slot below 64, '@' from 64 on.
char SlotToLetter(int slot);

// The image opens for reading without sharing and its first 10 bytes can be
// read: a regular file that no disk holds mounted. Never blocks (a FIFO or a
// device is refused).
bool IsReadableImageFile(const std::string& path);

}  // namespace cv::hub

/*
 * Keeps the automatic-mount list in memory and moves it to and from the machine hive. Load reads
 * every slot from data0 to data99 through ReadEntry and passes over missing or damaged ones, so
 * the list comes out compacted. Save writes entry n to subkey n through WriteEntry, then deletes
 * the subkeys past the end. Get, Set, Remove and Add change only the memory copy until Save is
 * called. CheckParam is a fixed 64-byte zero-padded field whose text is at most 63 characters.
 */
#include "cvhub/automount/automount_list.h"

#include <algorithm>
#include <cstring>

#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub {
namespace {

using reg::Hive;

CLogger& Log() { return volume::ProgramLogger(); }

// The text of a zero-terminated binary value: up to its first zero, or all
// of its bytes when it has none.
std::string TextOfBinary(const std::vector<uint8_t>& data) {
    // Example: the bytes 'Y', ':', 0, 'x' give "Y:"; with no zero, all bytes are kept.
    const auto end = std::find(data.begin(), data.end(), uint8_t{0});
    return std::string(data.begin(), end);
}

// Entry n of the list as stored; false (logged) when it is missing or damaged.
bool ReadEntry(uint32_t n, AutoMountEntry& entry) {
    reg::Key key;
    // A missing subkey, the usual case for an unused slot, returns false without a log.
    if (reg::Key::Open(Hive::LocalMachine, std::string(kAutoMountKey) + "\\" + AutoMountSubkey(n), key) !=
        win32::kSuccess) {
        return false;
    }
    reg::Value file;
    reg::Value mountPoint;
    reg::Value check;
    uint32_t flags = 0;
    // An entry counts as damaged when a value is missing or of another type, or when CheckParam is
    // longer than 64 bytes; Flags must read as a DWORD.
    if (key.QueryValue("File", file) != win32::kSuccess || (file.type != reg::kSz && file.type != reg::kExpandSz) ||
        key.GetDword("Flags", flags) != win32::kSuccess ||
        key.QueryValue("MountPointName", mountPoint) != win32::kSuccess || mountPoint.type != reg::kBinary ||
        key.QueryValue("CheckParam", check) != win32::kSuccess || check.type != reg::kBinary ||
        check.data.size() > kCheckParamSize) {
        CV_LOG(Log(), "Automount: entry %s is damaged and passed over\n", AutoMountSubkey(n).c_str());
        return false;
    }
    entry.Flags = flags;
    // File may be a plain or an expandable string; it is cut at its first zero too, and nothing is
    // expanded.
    entry.File = TextOfBinary(file.data);
    entry.MountPointName = TextOfBinary(mountPoint.data);
    // A mount point without its zero is still taken whole; it is only logged.
    if (std::find(mountPoint.data.begin(), mountPoint.data.end(), uint8_t{0}) == mountPoint.data.end()) {
        CV_LOG(Log(), "Automount: %s has a mount point without its terminating zero\n", AutoMountSubkey(n).c_str());
    }
    // A shorter CheckParam is zero-padded to 64 bytes; the size check above keeps the copy within
    // the array.
    entry.CheckParam.fill(0);
    std::copy(check.data.begin(), check.data.end(), entry.CheckParam.begin());
    if (check.data.size() < kCheckParamSize) {
        CV_LOG(Log(), "Automount: %s has a CheckParam of %zu bytes\n", AutoMountSubkey(n).c_str(), check.data.size());
    }
    return true;
}

uint32_t WriteEntry(const reg::Key& parent, uint32_t n, const AutoMountEntry& entry) {
    reg::Key key;
    // Each value stops the entry at its first error, which is returned; the later values of that
    // entry are not written.
    if (const uint32_t error = parent.CreateSubKey(AutoMountSubkey(n), key); error != win32::kSuccess) return error;
    if (const uint32_t error = key.SetString("File", entry.File); error != win32::kSuccess) return error;
    if (const uint32_t error = key.SetDword("Flags", entry.Flags); error != win32::kSuccess) return error;
    // size()+1 stores the terminating zero with the text, as ReadEntry expects.
    if (const uint32_t error =
            key.SetValue("MountPointName", reg::kBinary, entry.MountPointName.c_str(), entry.MountPointName.size() + 1);
        error != win32::kSuccess) {
        return error;
    }
    // All 64 bytes are written, padding included.
    return key.SetValue("CheckParam", reg::kBinary, entry.CheckParam.data(), entry.CheckParam.size());
}

}  // namespace

std::string AutoMountEntry::CheckParamText() const {
    // The search stops before the last byte, so the text is at most 63 characters even when no
    // zero is stored.
    const auto end = std::find(CheckParam.begin(), CheckParam.end() - 1, uint8_t{0});
    return std::string(CheckParam.begin(), end);
}

bool AutoMountEntry::SetCheckParamText(const std::string& text) {
    // 64 characters or more would leave no terminating zero, and an embedded zero would cut the
    // text short on reading.
    if (text.size() >= kCheckParamSize || text.find('\0') != std::string::npos) return false;
    CheckParam.fill(0);
    std::memcpy(CheckParam.data(), text.data(), text.size());
    return true;
}

// For example, 7 gives "data7".
std::string AutoMountSubkey(uint32_t n) { return "data" + std::to_string(n); }

void AutoMountList::Load() {
    // Cleared first, so a failed open leaves an empty list.
    entries_.clear();
    reg::Key key;
    if (reg::Key::Open(Hive::LocalMachine, kAutoMountKey, key) != win32::kSuccess) return;
    // All 100 slots are tried. If only data0 and data5 exist, they become entries 0 and 1, and the
    // next Save writes them as data0 and data1.
    for (uint32_t n = 0; n < kAutoMountMaxEntries; ++n) {
        AutoMountEntry entry;
        if (ReadEntry(n, entry)) entries_.push_back(std::move(entry));
    }
}

uint32_t AutoMountList::Save() const {
    // A list of more than 100 entries is refused before the hive is touched.
    if (entries_.size() > kAutoMountMaxEntries) {
        CV_LOG(Log(), "Automount: %zu entries are more than the list holds\n", entries_.size());
        return win32::kInvalidParameter;
    }
    reg::Key key;
    if (const uint32_t error = reg::Key::Create(Hive::LocalMachine, kAutoMountKey, key); error != win32::kSuccess) {
        CV_LOG(Log(), "Automount: the list cannot be saved: %u\n", error);
        return error;
    }
    uint32_t firstError = win32::kSuccess;
    const auto count = static_cast<uint32_t>(entries_.size());
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t error = WriteEntry(key, n, entries_[n]);
        // Writing goes on after an error, so as many entries as possible are stored; only the
        // first error is kept.
        if (error != win32::kSuccess && firstError == win32::kSuccess) firstError = error;
    }
    // An entry that could not be written keeps what follows it.
    if (firstError != win32::kSuccess) {
        CV_LOG(Log(), "Automount: the list cannot be saved: %u\n", firstError);
        return firstError;
    }
    // Subkeys past the new end are deleted: a list cut from 5 to 3 entries loses data3 and data4.
    // A slot that is already absent does not count as an error.
    for (uint32_t n = count; n < kAutoMountMaxEntries; ++n) {
        const uint32_t error =
            volume::DeleteRegistryKey(Hive::LocalMachine, std::string(kAutoMountKey) + "\\" + AutoMountSubkey(n));
        if (error != win32::kSuccess && error != win32::kFileNotFound && firstError == win32::kSuccess) {
            firstError = error;
        }
    }
    return firstError;
}

bool AutoMountList::Get(size_t index, AutoMountEntry& out) const {
    if (index >= entries_.size()) return false;
    out = entries_[index];
    return true;
}

bool AutoMountList::Set(size_t index, const AutoMountEntry& entry) {
    if (index >= entries_.size()) return false;
    entries_[index] = entry;
    return true;
}

bool AutoMountList::Remove(size_t index) {
    if (index >= entries_.size()) return false;
    // Later entries move down one index, and the next Save renumbers their subkeys.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

const char* AutoMountList::Add(const AutoMountEntry& entry) {
    // Each held entry is checked for CheckParam, then File, then MountPointName, and the first
    // match's text is returned. The CheckParam compare covers all 64 bytes, padding included.
    for (const AutoMountEntry& held : entries_) {
        if (held.CheckParam == entry.CheckParam) return "Automount: Check sum failed";
        if (held.File == entry.File) return "Automount: Filename exists";
        if (held.MountPointName == entry.MountPointName) return "Automount: Mount point exists";
    }
    entries_.push_back(entry);
    return nullptr;
}

// Slot 0 gives 'C' and slot 5 gives 'H'; a negative slot, or one of 64 or more, gives character
// 64, '@'.
char SlotToLetter(int slot) { return slot >= 0 && slot < 64 ? static_cast<char>('C' + slot) : static_cast<char>(64); }

}  // namespace cv::hub

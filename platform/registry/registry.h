#pragma once
// The registry: a machine hive (HKLM) and a per-user hive (HKCU), each a text
// file readable by a person. Machine hive: $CRYVANE_ROOT/var/lib/cryvane/machine.reg;
// user hive: $XDG_CONFIG_HOME/cryvane/user.reg ($HOME/.config when unset).
// Every call reads the hive afresh under a shared file lock; every change is
// written to a temporary file and renamed over the hive under an exclusive
// lock, so several processes share a hive safely and a crash never leaves a
// half-written one. Key paths use backslashes ("SOFTWARE\Orvanta\Cryvane");
// key and value names compare case-insensitively and keep their case.
//
// Results are Win32 error values: 0 success, 2 key or value not found,
// 5 access denied (hive not writable), 87 bad argument, 234 more data,
// 259 no more items (enumeration end), 1009/1015 a hive file that cannot be
// parsed (never silently replaced).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::reg {

enum class Hive { LocalMachine, CurrentUser };

// Value types keep the Windows numbers, which show in dumps and records.
enum ValueType : uint32_t {
    kNone = 0,
    kSz = 1,
    kExpandSz = 2,
    kBinary = 3,
    kDword = 4,
    kDwordBigEndian = 5,
    kLink = 6,
    kMultiSz = 7,
    kResourceList = 8,
    kQword = 11,
};

struct Value {
    std::string name;
    uint32_t type = kNone;
    // Raw data as stored. SZ/EXPAND_SZ/MULTI_SZ hold UTF-8 text; a string value
    // set through SetString carries its terminating NUL, as on Windows, but a
    // value written with SetValue holds exactly the bytes given, terminator or not.
    std::vector<uint8_t> data;
};

// Whether this process may change the hive: its folder (or, while that does
// not exist yet, the nearest folder above it) takes new files. The machine
// hive's is root's on an installed system.
bool MayWriteHive(Hive hive);

// A key is a (hive, path) pair: no handle, no state kept between calls.
class Key {
public:
    Key() = default;

    // Opens an existing key; 2 when it does not exist.
    static uint32_t Open(Hive hive, std::string_view path, Key& out);
    // Opens the key, creating it and its missing parents.
    static uint32_t Create(Hive hive, std::string_view path, Key& out);
    // Deletes the key with everything below it; 2 when it does not exist.
    static uint32_t DeleteTree(Hive hive, std::string_view path);

    uint32_t OpenSubKey(std::string_view relative, Key& out) const;
    uint32_t CreateSubKey(std::string_view relative, Key& out) const;

    uint32_t QueryValue(std::string_view name, Value& out) const;
    uint32_t SetValue(std::string_view name, uint32_t type, const void* data, size_t size) const;
    uint32_t DeleteValue(std::string_view name) const;
    // Sets every value in one rewrite of the hive: all of them are stored or
    // none (87, and nothing written, when one name is invalid).
    uint32_t SetValues(const std::vector<Value>& values) const;

    // Conveniences over QueryValue/SetValue. GetDword fails with 13 on a value
    // of another type or size; GetString accepts SZ and EXPAND_SZ and stops at
    // the first NUL or the end of the data, whichever comes first.
    uint32_t GetDword(std::string_view name, uint32_t& out) const;
    uint32_t GetQword(std::string_view name, uint64_t& out) const;
    uint32_t GetString(std::string_view name, std::string& out) const;
    uint32_t GetMultiString(std::string_view name, std::vector<std::string>& out) const;
    uint32_t SetDword(std::string_view name, uint32_t value) const;
    uint32_t SetQword(std::string_view name, uint64_t value) const;
    uint32_t SetString(std::string_view name, std::string_view value, uint32_t type = kSz) const;
    uint32_t SetMultiString(std::string_view name, const std::vector<std::string>& values) const;

    // Enumeration by index in the order the keys and values were created;
    // 259 past the end.
    uint32_t EnumSubKey(uint32_t index, std::string& name) const;
    uint32_t EnumValue(uint32_t index, Value& out) const;

    Hive hive() const { return hive_; }
    const std::string& path() const { return path_; }
    // The last component of the path ("Logging" for "SOFTWARE\...\Logging").
    std::string Name() const;

private:
    Key(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
    Hive hive_ = Hive::LocalMachine;
    std::string path_;
};

}  // namespace cv::reg

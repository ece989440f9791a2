#pragma once
// The card's commands, byte for byte, in the extended-length form: Lc and Le
// as three bytes 00 hi lo, an empty Le after data as two bytes 00 00.
// Identifiers and sizes are big-endian. Commands are built in a buffer the
// caller owns, so a PIN or key material goes only into locked memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cvt::cvcsp {

inline constexpr size_t kMaxCommandSize = 7 + 65535 + 2;

class CommandBuffer {
public:
    CommandBuffer(uint8_t* storage, size_t capacity) : bytes_(storage), capacity_(capacity) {}

    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }

    void Append(const void* data, size_t size);
    void Byte(uint8_t value) { Append(&value, 1); }
    void Word(uint16_t value);  // big-endian
    void Start(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    void Length(size_t value);  // 00 hi lo
    void EmptyLe() { Word(0); }

private:
    uint8_t* bytes_;
    size_t capacity_;
    size_t size_ = 0;
};

// The longest folder name a command carries, and PIN.
inline constexpr size_t kMaxFolderName = 16;
inline constexpr size_t kMaxCardPin = 8;

void SelectFolderById(CommandBuffer& out, uint16_t id);
void SelectFolderByName(CommandBuffer& out, std::string_view name);
void SelectFileById(CommandBuffer& out, uint16_t id);
void ActivateFile(CommandBuffer& out, std::string_view name);
void GetData(CommandBuffer& out);
void ReadBinary(CommandBuffer& out, uint16_t length);
// The header of WRITE BINARY for `length` bytes; the caller appends them.
void WriteBinaryHeader(CommandBuffer& out, uint16_t length);
void CreateFolder(CommandBuffer& out, uint16_t id, uint16_t size, std::string_view name);
void SetDirectoryAttributes(CommandBuffer& out);
// An object file; a protected one asks for the user PIN before its data is
// read, or the file updated, written or deleted.
void CreateObjectFile(CommandBuffer& out, uint16_t id, uint16_t size, bool protectedFile);
void DeleteFile(CommandBuffer& out, uint16_t id);
void Verify(CommandBuffer& out, std::string_view pin);
void ChangeReferenceData(CommandBuffer& out, std::string_view newPin);

// Access modes of an object file, and the condition bytes that follow each.
inline constexpr uint8_t kAccessRead = 0x01;
inline constexpr uint8_t kAccessUpdate = 0x02;
inline constexpr uint8_t kAccessWrite = 0x04;
inline constexpr uint8_t kAccessDelete = 0x40;
// "Always" (90), "never" (97), and our condition: security condition byte
// (9E) 0x10, user authentication, which the card meets after VERIFY of the
// user PIN. On reading it guards what follows the 44-byte object header:
// the header (name and flags) stays open, so objects are listed without it.
inline constexpr uint8_t kConditionAlways = 0x90;
inline constexpr uint8_t kConditionNever = 0x97;
inline constexpr uint8_t kConditionByte = 0x9E;
inline constexpr uint8_t kUserPinCondition = 0x10;

}  // namespace cvt::cvcsp

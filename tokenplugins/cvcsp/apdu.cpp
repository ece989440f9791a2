/*
 * Builds the card's commands into a buffer the caller supplies. Start clears the buffer and writes
 * the four header bytes, Length adds a three-byte 00 hi lo field, and Append and Word add data;
 * each named builder chains these for one instruction. Names and PINs are cut to their limits
 * before their length is written, so the length field matches the bytes that follow. A command
 * that would overflow the buffer throws before anything is copied, and the bytes already there
 * stay as they were.
 */
#include "tokenplugins/cvcsp/apdu.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cvt::cvcsp {

void CommandBuffer::Append(const void* data, size_t size) {
    // The check compares against the room left rather than size_ + size, so a huge size cannot
    // wrap around and slip past it.
    if (size > capacity_ - size_) throw std::length_error("APDU too long");
    if (size == 0) return;  // data may be null then
    std::memcpy(bytes_ + size_, data, size);
    size_ += size;
}

void CommandBuffer::Word(uint16_t value) {
    const uint8_t word[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    Append(word, sizeof word);
}

void CommandBuffer::Start(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    // Every command begins here, so one buffer is reused from command to command without clearing
    // it first.
    size_ = 0;
    const uint8_t header[4] = {cla, ins, p1, p2};
    Append(header, sizeof header);
}

void CommandBuffer::Length(size_t value) {
    Byte(0);
    // Only the low 16 bits of the value are written: 0x1234 gives 00 12 34, and 0 gives three zero
    // bytes.
    Word(static_cast<uint16_t>(value));
}

namespace {

// Keeps at most limit bytes: a 20-byte name with limit 16 keeps its first 16, and a shorter text
// is kept whole.
std::string_view Cut(std::string_view text, size_t limit) { return text.substr(0, std::min(text.size(), limit)); }

// A command with data and an empty Le.
void WithData(CommandBuffer& out, uint8_t ins, uint8_t p1, const void* data, size_t size) {
    out.Start(0x00, ins, p1, 0x00);
    out.Length(size);
    out.Append(data, size);
    out.EmptyLe();
}

// For id 0x1234, SelectFolderById produces 00 A4 00 00, then 00 00 02, then 12 34, then 00 00,
// which is eleven bytes in all.
void WithIdentifier(CommandBuffer& out, uint8_t ins, uint8_t p1, uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    WithData(out, ins, p1, bytes, sizeof bytes);
}

void WithName(CommandBuffer& out, uint8_t ins, uint8_t p1, std::string_view name) {
    name = Cut(name, kMaxFolderName);
    WithData(out, ins, p1, name.data(), name.size());
}

// One access group is 80 81 01 and the mode, then either the given condition as three bytes or the
// user-PIN condition 9E 81 01 10 as four, so a group is 7 or 8 bytes long.
void AccessGroup(CommandBuffer& out, uint8_t mode, uint8_t condition, bool userPin) {
    const uint8_t group[4] = {0x80, 0x81, 0x01, mode};
    out.Append(group, sizeof group);
    const uint8_t always[3] = {condition, 0x81, 0x00};
    const uint8_t pin[4] = {kConditionByte, 0x81, 0x01, kUserPinCondition};
    if (userPin) {
        out.Append(pin, sizeof pin);
    } else {
        out.Append(always, sizeof always);
    }
}

}  // namespace

void SelectFolderById(CommandBuffer& out, uint16_t id) { WithIdentifier(out, 0xA4, 0x00, id); }

void SelectFolderByName(CommandBuffer& out, std::string_view name) { WithName(out, 0xA4, 0x04, name); }

void SelectFileById(CommandBuffer& out, uint16_t id) { WithIdentifier(out, 0xA4, 0x02, id); }

void ActivateFile(CommandBuffer& out, std::string_view name) { WithName(out, 0x44, 0x04, name); }

void GetData(CommandBuffer& out) {
    out.Start(0x00, 0xCA, 0x01, 0x13);
    out.Length(0);
}

void ReadBinary(CommandBuffer& out, uint16_t length) {
    out.Start(0x00, 0xB0, 0x00, 0x00);
    out.Length(length);
}

void WriteBinaryHeader(CommandBuffer& out, uint16_t length) {
    out.Start(0x00, 0xD0, 0x00, 0x00);
    out.Length(length);
}

// Lc counts the two words ahead of the name: a 3-character name gives Lc 00 00 07.
void CreateFolder(CommandBuffer& out, uint16_t id, uint16_t size, std::string_view name) {
    name = Cut(name, kMaxFolderName);
    out.Start(0x80, 0xE0, 0x38, 0x00);
    out.Length(name.size() + 4);
    out.Word(id);
    out.Word(size);
    out.Append(name.data(), name.size());
}

void SetDirectoryAttributes(CommandBuffer& out) {
    static constexpr uint8_t kModes[] = {0x10, 0x08, 0x04, 0x40, 0x01, 0x02, 0x20};
    out.Start(0x80, 0x8A, 0x04, 0xAB);
    // Seven groups of 7 bytes each, none asking for the PIN, give 49.
    out.Length(sizeof kModes * 7);
    for (uint8_t mode : kModes) AccessGroup(out, mode, kConditionAlways, false);
}

void CreateObjectFile(CommandBuffer& out, uint16_t id, uint16_t size, bool protectedFile) {
    static constexpr uint8_t kModes[] = {kAccessRead, kAccessWrite, kAccessUpdate, kAccessDelete, 0x10, 0x08};
    const auto guarded = [&](uint8_t mode) {
        return protectedFile &&
               (mode == kAccessRead || mode == kAccessWrite || mode == kAccessUpdate || mode == kAccessDelete);
    };
    // Counts 9 bytes for the descriptor, id, zero word and size, plus seven groups of 7 (six modes
    // and the closing 0x20 group), plus one for each group in the 8-byte PIN form. That gives 58
    // for an open file and 62 for a protected one, where read, write, update and delete are all
    // guarded.
    size_t length = 9 + 7 * (sizeof kModes + 1);
    for (uint8_t mode : kModes) length += guarded(mode) ? 1 : 0;
    out.Start(0x00, 0xE0, 0x01, 0x00);
    out.Length(length);
    const uint8_t descriptor[3] = {0x85, 0x81, 0x37};
    out.Append(descriptor, sizeof descriptor);
    out.Word(id);
    out.Word(0);
    out.Word(size);
    for (uint8_t mode : kModes) AccessGroup(out, mode, kConditionAlways, guarded(mode));
    AccessGroup(out, 0x20, kConditionNever, false);
}

void DeleteFile(CommandBuffer& out, uint16_t id) {
    out.Start(0x00, 0xE4, 0x02, 0x00);
    out.Length(2);
    out.Word(id);
}

void Verify(CommandBuffer& out, std::string_view pin) {
    pin = Cut(pin, kMaxCardPin);
    out.Start(0x00, 0x20, 0x00, 0x80);
    out.Length(pin.size());
    out.Append(pin.data(), pin.size());
}

void ChangeReferenceData(CommandBuffer& out, std::string_view newPin) {
    newPin = Cut(newPin, kMaxCardPin);
    out.Start(0x00, 0x24, 0x01, 0x80);
    // Three tag bytes come before the PIN, the last being its length: the PIN 5678 gives Lc 00 00
    // 07 and the tag 81 81 04.
    out.Length(newPin.size() + 3);
    const uint8_t tag[3] = {0x81, 0x81, static_cast<uint8_t>(newPin.size())};
    out.Append(tag, sizeof tag);
    out.Append(newPin.data(), newPin.size());
}

}  // namespace cvt::cvcsp

#pragma once
// The kinds of key object the key manager knows, by the type letter that
// begins an object's name: how the list shows each, which may be imported,
// and how much of an imported file becomes the object.
#include <cstdint>
#include <span>
#include <string>

#include "cvfob/cvt_types.h"

namespace cvwarden {

// Longest name after the type letter.
inline constexpr size_t kMaxObjectName = 30;
// Largest object the key manager reads from a token, and largest file it
// imports as a whole.
inline constexpr uint32_t kMaxExportSize = 16368;
inline constexpr uint32_t kMaxImportSize = 16196;
inline constexpr uint32_t kImageKeySize = 64;
inline constexpr uint32_t kPartitionKeySize = 184;

struct KeyObjectKind {
    char letter;
    const char* listKey;      // a format with one "%s": the name without its letter
    const char* listEnglish;  // that format in English, for a translation that is not
    const char* typeKey;      // the import dialog's type text; null: not importable
    bool rsa;                 // importable only when the manager's mode has bit 1
};

std::span<const KeyObjectKind> KeyObjectKinds();
const KeyObjectKind* FindKind(char letter);

// An object name as the token layer keeps it: NUL-terminated, zero-filled.
using ObjectName = CvtName;

// The name in a slot of the token layer's list, when it is one: not empty
// and NUL-terminated within the slot.
bool ReadObjectName(const uint8_t* slot, ObjectName& name);
// letter followed by text; false when text is empty or too long.
bool MakeObjectName(char letter, const std::string& text, ObjectName& name);

// The list entry of an object: its kind's format filled with the name
// without its letter, or the whole name for a letter the table lacks.
std::string ListEntryText(const ObjectName& name);

// How much of a file of `fileSize` bytes becomes an object of `letter`: an
// image key's first 64 bytes, a partition key's first 184, any other kind
// the whole file of 1 to 16196 bytes; 0 when such a file cannot be one.
uint32_t ImportSize(char letter, uint64_t fileSize);

}  // namespace cvwarden

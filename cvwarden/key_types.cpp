/*
 * Keeps a fixed table of object kinds keyed by type letter, plus helpers that convert between the
 * token layer's name slots, object names and list texts. FindKind scans the table in order and
 * returns the first match. Both name builders zero the whole name before copying, so the bytes
 * after the text stay zero.
 */
#include "cvwarden/key_types.h"

#include <cstring>

#include "cvwarden/warden_texts.h"
#include "volume/helpers/text_arguments.h"

namespace cvwarden {
namespace {

constexpr KeyObjectKind kKinds[] = {
    {OBJTYPE_IMAGE, "STR_KEYMGR_GENERAL", "Image key %s", "STR_TYPE_IMAGE", false},
    {OBJTYPE_PARTITION, "STR_KEYMGR_PARTITION", "Partition key %s", "STR_TYPE_PARTITION", false},
    {OBJTYPE_HEADER, "STR_KEYMGR_HEADER", "Header backup %s", "STR_TYPE_HEADER", false},
    {OBJTYPE_LOGON, "STR_KEYMGR_LOGON", "Logon record %s", "STR_TYPE_LOGON", false},
    {OBJTYPE_SIGNON, "STR_KEYMGR_SIGNONPROFILE", "Single sign-on profile %s", "STR_TYPE_SIGNON", false},
    {OBJTYPE_RSAPRIV, "STR_KEYMGR_RSAPRIV", "RSA private key %s", "STR_TYPE_RSAPRIV", true},
    {OBJTYPE_RSAPUB, "STR_KEYMGR_RSAPUB", "RSA public key %s", "STR_TYPE_RSAPUB", true},
    {OBJTYPE_NOTEBOOK, "STR_KEYMGR_NOTEBOOK", "Notebook %s", nullptr, false},
};

}  // namespace

std::span<const KeyObjectKind> KeyObjectKinds() { return kKinds; }

const KeyObjectKind* FindKind(char letter) {
    for (const KeyObjectKind& kind : kKinds) {
        if (kind.letter == letter) return &kind;
    }
    return nullptr;
}

bool ReadObjectName(const uint8_t* slot, ObjectName& name) {
    const size_t length = strnlen(reinterpret_cast<const char*>(slot), sizeof name.name);
    // An empty slot, or one with no NUL within the name's size, is not a name.
    if (length == 0 || length == sizeof name.name) return false;
    name = ObjectName{};
    std::memcpy(name.name, slot, length);
    return true;
}

bool MakeObjectName(char letter, const std::string& text, ObjectName& name) {
    // Accepts 1 to kMaxObjectName (30) characters without an embedded NUL. The text starts at
    // index 1, after the letter.
    if (text.empty() || text.size() > kMaxObjectName || text.find('\0') != std::string::npos) return false;
    name = ObjectName{};
    name.name[0] = letter;
    std::memcpy(name.name + 1, text.data(), text.size());
    return true;
}

std::string ListEntryText(const ObjectName& name) {
    const KeyObjectKind* kind = FindKind(name.name[0]);
    // An unknown letter lists the whole name, letter included.
    if (kind == nullptr) return name.name;
    return cv::volume::FormatTextArguments(WardenText(kind->listKey), kind->listEnglish,
                                           {cv::volume::TextArg(name.name + 1)});
}

uint32_t ImportSize(char letter, uint64_t fileSize) {
    switch (letter) {
        // Image and partition keys take a fixed prefix of a long enough file: a 200-byte file
        // gives 64 as an image key and 184 as a partition key. Other kinds take the whole file, so
        // a 20000-byte file gives 0.
        case OBJTYPE_IMAGE: return fileSize >= kImageKeySize ? kImageKeySize : 0;
        case OBJTYPE_PARTITION: return fileSize >= kPartitionKeySize ? kPartitionKeySize : 0;
        default: return fileSize >= 1 && fileSize <= kMaxImportSize ? uint32_t(fileSize) : 0;
    }
}

}  // namespace cvwarden

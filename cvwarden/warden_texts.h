#pragma once
// The key manager's texts: one language map read on first use from
// Language/KeyMgr.hib, Language/Interface.hib and Language/Token.hib in the
// library's folder, the key manager's message boxes, and its dialog text
// table (which keys a dialog's caption and controls show).
#include <filesystem>
#include <span>
#include <string>

#include "volume/helpers/message_boxes.h"

namespace cvwarden {

// Where the language files are; set when the library is loaded, before any
// text is asked for. Later calls change nothing once the files were read.
void SetLanguageFolder(const std::filesystem::path& folder);

// The keys of the texts the key manager's code shows (its dialogs' keys are
// in the dialog text table).
inline constexpr const char* kTextBoxCaption = "STR_MSGBOX_KEYMGR";
inline constexpr const char* kTextNoDevice = "STR_KEYTYPE_NONE";
inline constexpr const char* kTextSettingsNotStored = "STR_KEYMGR_SETTINGS_NOT_STORED";
inline constexpr const char* kTextSystemError = "STR_SYSTEM_ERROR";
std::span<const char* const> WardenTextKeys();

// The text of a key; the key itself when no file has it.
std::string WardenText(const char* key);
// The text of a message key. A key that no file holds is shown once per
// process in a box captioned "Not found", then used as the text.
std::string WardenMessage(const char* key);

// A box of the key manager, captioned with the text of "STR_MSGBOX_KEYMGR";
// the answer (volume/helpers/message_boxes.h).
int WardenBox(const std::string& text, cv::volume::BoxIcon icon,
              cv::volume::BoxButtons buttons = cv::volume::BoxButtons::kOk);

struct WardenControlText {
    int id;
    const char* key;
};

struct WardenDialogTexts {
    int id;
    const char* caption;
    std::span<const WardenControlText> controls;
};

// The dialogs of the key manager with their texts.
std::span<const WardenDialogTexts> WardenDialogTable();

}  // namespace cvwarden
